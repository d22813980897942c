/*
 * Tests of RunProgram, which runs an outside program in a given folder with either a time limit in
 * milliseconds or a TRunLimits, and returns its output and exit code. They cover merged streams,
 * the working folder, programs that cannot start, timeouts, standard input, NUL in arguments and
 * quoting for display. They also cover the output cap, cancelling through Poll together with the
 * program's own children, and the address-space cap. processGone reads /proc to tell when a child
 * has ended.
 */
#include "Process.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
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
    // pwd prints the resolved path, so the folder is compared in its canonical form in case the
    // temporary path goes through a link.
    EXPECT_TRUE(out.contains(QDir(dir.path()).canonicalPath()));
    // A failing exit code comes back in the result; it raises no exception.
    EXPECT_EQ(r.ExitCode, 3);
}

TEST(Process, AProgramThatCannotStartIsNamedWithoutItsArguments) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    testfiles::writeAll(plain, "not a program");
    const struct {
        QString program;
        QString message;
    } cases[] = {
        {QStringLiteral("/no/such/tool"), QStringLiteral("tool was not found at /no/such/tool")},
        {plain, QStringLiteral("plain could not be started (%1): ").arg(plain)},
    };
    for (const auto &c : cases) {
        try {
            // The argument "a b.jpg" must not show up in either message.
            RunProgram(c.program, {QStringLiteral("-S"), QStringLiteral("a b.jpg")}, {}, 1000);
            ADD_FAILURE() << "no exception: " << c.program.toStdString();
        } catch (const EKalvoError &e) {
            EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("a b.jpg"))) << e.message().toStdString();
        }
    }
}

TEST(Process, HungProgramIsKilledAtItsLimit) {
    QElapsedTimer t;
    t.start();
    // A 30 s sleep under a 300 ms limit raises EProcessTimeout, and the elapsed check shows it was
    // killed long before sleep would end.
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
    // touch would create the marker; the NUL in the second argument must be refused before touch
    // starts, so the marker never appears.
    EXPECT_THROW(RunProgram(QStringLiteral("/usr/bin/touch"), {marker, QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
                            {}, 5000),
                 EKalvoError);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(Process, CommandLineTextQuotesOnlyWhatAShellWouldSplit) {
    // Plain words pass through untouched; "it's" becomes 'it'\''s' (close the quote, an escaped
    // quote, reopen) and the empty argument becomes ''.
    EXPECT_EQ(CommandLineText(QStringLiteral("/t/exiftool"),
                              {QStringLiteral("-IPTC:Keywords=a,b"), QStringLiteral("it's"), QString()}),
              QStringLiteral("/t/exiftool -IPTC:Keywords=a,b 'it'\\''s' ''"));
}

TEST(Process, OutputBeyondTheCapIsReadToTheEndAndDropped) {
    // 20 MB through the pipe: the program is not blocked by a full pipe and ends by itself.
    TRunLimits limits;
    limits.TimeoutMs = 60000;
    // The cap is 1024 * 1024 = 1,048,576 bytes against 20,000,000 produced; Output holds exactly
    // the cap, and an exit code of 0 shows head was not killed.
    limits.OutputCap = 1024 * 1024;
    const auto r = RunProgram(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("head -c 20000000 /dev/zero; echo done >&2")},
                              {}, limits);
    EXPECT_EQ(r.Output.size(), 1024 * 1024);
    EXPECT_TRUE(r.Truncated);
    EXPECT_FALSE(r.Cancelled);
    EXPECT_EQ(r.ExitCode, 0);

    // Output well under the cap comes back whole and is not marked truncated.
    const auto small = RunProgram(QStringLiteral("/bin/echo"), {QStringLiteral("hi")}, {}, limits);
    EXPECT_EQ(small.Output, QByteArray("hi\n"));
    EXPECT_FALSE(small.Truncated);
}

namespace {
// True when /proc/<pid>/stat cannot be opened or the process state there is Z.
bool processGone(qint64 pid) {
    // Gone, or a zombie waiting for its new parent to reap it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state follows ") " after the command name in parentheses; lastIndexOf copes with a ')'
    // inside the name, and close + 2 skips it and the space.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}
} // namespace

TEST(Process, PollCancelsAtOnceAndEndsWhatTheProgramStarted) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // The shell starts a sleeper of its own: cancelling must end that one too.
    const QString script = QStringLiteral("echo before; sleep 60 & echo $! > '%1'; wait").arg(pidFile);
    int polls = 0;
    TRunLimits limits;
    limits.TimeoutMs = 60000;
    // Poll asks to cancel only from its fourth call on, and only once the pid file holds the
    // sleeper's pid, so the test can check that the sleeper ended too.
    limits.Poll = [&] { return ++polls >= 4 && QFileInfo(pidFile).size() > 0; };
    QElapsedTimer t;
    t.start();
    const auto r = RunProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, {}, limits);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(r.Cancelled);
    // Nothing was printed after "before", since the shell was waiting on its sleeper.
    EXPECT_EQ(r.Output, QByteArray("before\n"));
    EXPECT_GE(polls, 4);

    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const qint64 child = f.readAll().trimmed().toLongLong();
    ASSERT_GT(child, 0);
    QElapsedTimer wait;
    wait.start();
    // The sleeper is given up to 5 s, checked every 20 ms, to end after the cancel.
    while (!processGone(child) && wait.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_TRUE(processGone(child));
}

TEST(Process, TimeLimitHoldsWhileThePollKeepsGoing) {
    int polls = 0;
    TRunLimits limits;
    limits.TimeoutMs = 300;
    // Poll never cancels, so the 300 ms limit must still end the run; at least two polls show Poll
    // is called again and again while waiting.
    limits.Poll = [&] {
        ++polls;
        return false;
    };
    EXPECT_THROW(RunProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}, limits), EProcessTimeout);
    EXPECT_GE(polls, 2);
}

TEST(Process, AnAddressSpaceCapHoldsInTheProgramAndItsPeakIsSampled) {
    TRunLimits limits;
    limits.TimeoutMs = 10000;
    // 256 << 20 is 268,435,456 bytes; ulimit -v prints KiB, so the shell should report 268,435,456
    // / 1024 = 262144.
    limits.AddressSpaceLimit = qint64(256) << 20;
    // The shell reports its own cap (in KiB); then it lives long enough to be sampled.
    const auto r = RunProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -v; sleep 0.3")},
                              QString(), limits);
    EXPECT_EQ(QString::fromUtf8(r.Output).trimmed(), QStringLiteral("262144"));
    // The sleep keeps the shell alive long enough for its peak to be sampled, and that peak stays
    // within the cap.
    EXPECT_GT(r.PeakAddressSpace, 0);
    EXPECT_LE(r.PeakAddressSpace, limits.AddressSpaceLimit);
}
