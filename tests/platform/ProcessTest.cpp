#include "Process.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Process, MergesOutputAndErrorAndRunsInTheFolder) {
    QTemporaryDir dir;
    const auto r = RunProgram(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; pwd; exit 3")},
                              dir.path(), 10000);
    const QString out = QString::fromUtf8(r.Output);
    EXPECT_TRUE(out.contains(QStringLiteral("out\n")));
    EXPECT_TRUE(out.contains(QStringLiteral("err\n")));
    EXPECT_TRUE(out.contains(QDir(dir.path()).canonicalPath()));
    EXPECT_EQ(r.ExitCode, 3);
}

TEST(Process, MissingProgramRaisesWithTheCommandAsTyped) {
    try {
        RunProgram(QStringLiteral("/no/such/tool"), {QStringLiteral("-S"), QStringLiteral("a b.jpg")}, {}, 1000);
        FAIL() << "no exception";
    } catch (const EKalvoError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Could not execute command line /no/such/tool -S 'a b.jpg'"));
    }
}

TEST(Process, HungProgramIsKilledAtItsLimit) {
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(RunProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}, 300), EProcessTimeout);
    EXPECT_LT(t.elapsed(), 10000);
}

TEST(Process, ProgramReadingStandardInputDoesNotHang) {
    // cat ends at once: its input is the null device, not the terminal or a pipe left open.
    const auto r = RunProgram(QStringLiteral("/bin/cat"), {}, {}, 5000);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(r.Output.isEmpty());
}

TEST(Process, ArgumentWithNulIsRefusedBeforeAnythingRuns) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    EXPECT_THROW(RunProgram(QStringLiteral("/usr/bin/touch"), {marker, QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
                            {}, 5000),
                 EKalvoError);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(Process, CommandLineTextQuotesOnlyWhatAShellWouldSplit) {
    EXPECT_EQ(CommandLineText(QStringLiteral("/t/exiftool"),
                              {QStringLiteral("-IPTC:Keywords=a,b"), QStringLiteral("it's"), QString()}),
              QStringLiteral("/t/exiftool -IPTC:Keywords=a,b 'it'\\''s' ''"));
}
