/*
 * Tests the runner that starts external programs for an image: GetDosOutput and GetDosResult take
 * the image, the program path and an argument list, and the metadata tool at ExifToolPath() is
 * driven through a kept process that ShutdownPersistentExifTool ends. The checks cover arguments
 * reaching the program unchanged with nothing evaluated, the exceptions for a missing program, a
 * timeout, a NUL byte and a read-only file, IsWriteCommand's verdicts, ToolTimeLimitMs's reading
 * of the settings file, and writes judged by exit status. Some tests replace the tool with a shell
 * script that speaks the kept process's line protocol (-echo3, -echo4, -execute). These tests shut
 * the kept process down before swapping the script in and again at their end.
 */
#include "Exceptions.h"
#include "ExifTool.h"
#include "MetadataTool.h"
#include "Process.h"
#include "SharedHelpers.h"
#include "TestSupport.h"
#include "TextFile.h"
#include "uLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
// Values a user may type that a shell or the tool's option parser would take apart.
const QStringList hostileValues = {
    QStringLiteral("a\"b"),       QStringLiteral("x\" -if \"1"), QStringLiteral("$(touch pwned)"),
    QStringLiteral("-o /tmp/x"),  QStringLiteral("line1\nline2"), QStringLiteral(" leading blank"),
    QStringLiteral("back\\slash \\n"),
};

// The recorder ends every argument with a NUL, so the split leaves one empty string after the
// last. For example, "a\0b\0" splits to ["a","b",""], and the step below trims it to ["a","b"].
QStringList recordedArgs(const QString &file) {
    QStringList args = QString::fromUtf8(testfiles::readAll(file)).split(QChar(u'\0'));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// Only the owner's write bit is looked at. Group and other bits play no part in the verdict.
bool isReadOnly(const QString &file) { return !(QFile::permissions(file) & QFile::WriteOwner); }
} // namespace

// The recorder writes args.bin into its working folder, and the test reads it from photos/, so the
// program runs with the image's folder as its working folder.
TEST(CommandRunner, EachValueReachesTheProgramAsOneArgumentAndNothingRuns) {
    TempProgramDir dir(false);
    QDir(dir.path()).mkpath(QStringLiteral("photos"));
    // Records its arguments, NUL-separated, in its working folder.
    const QString recorder = writeScript(dir.file(QStringLiteral("tools/recorder")),
                                         "#!/bin/sh\nprintf '%s\\0' \"$@\" > args.bin\n");
    // The space in the file name checks that the path reaches the program as one argument.
    const QString image = dir.file(QStringLiteral("photos/a b.jpg"));
    QStringList args;
    for (const QString &v : hostileValues)
        args << QStringLiteral("-IPTC:Keywords=") + v;
    // Each value goes in twice: once inside a tag assignment and once as a bare argument. A bare
    // value such as "-o /tmp/x" must still arrive as one argument and not as two options.
    args << hostileValues << image;

    GetDosOutput(image, recorder, args);

    EXPECT_EQ(recordedArgs(dir.file(QStringLiteral("photos/args.bin"))), args);
    // "$(touch pwned)" would create pwned in the working folder if a shell evaluated it. Both
    // candidate folders are checked.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("photos/pwned"))));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("tools/pwned"))));
}

TEST(CommandRunner, AMissingProgramIsNamedWithoutItsArguments) {
    TempProgramDir dir(false);
    const QString image = testfiles::makeJpeg(dir.file(QStringLiteral("a.jpg")));
    // The expected message uses only the last path component ("missing"), followed by the full
    // path. No argument appears in it.
    const QString missing = dir.file(QStringLiteral("tools/missing"));
    try {
        GetDosOutput(image, missing, {QStringLiteral("-S"), image});
        FAIL() << "no exception";
    } catch (const EKalvoError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("missing was not found at ") + missing);
    }
    // The metadata tool's own road (its kept process) says the same when the tool is gone.
    QFile::remove(ExifToolPath());
    // Once the file is deleted, the kept process cannot start. The message names the tool's file
    // the same way as for a plain program.
    try {
        GetDosOutput(image, ExifToolPath(), {QStringLiteral("-S"), image});
        FAIL() << "no exception";
    } catch (const EKalvoError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("exiftool was not found at ") + ExifToolPath());
    }
}

TEST(CommandRunner, HungProgramIsKilledAtTheConfiguredLimitWithALogLine) {
    TempProgramDir dir(false);
    // ToolTimeout is read in seconds: the value 1 here gives the "1 s" in the log line checked
    // below.
    testfiles::writeAll(dir.file(QStringLiteral("KalvoStock.ini")), "[Options]\nToolTimeout=1\n");
    TAppLogScope log;
    // exec replaces the shell with sleep, so the process the runner kills is the one that hangs.
    const QString hang = writeScript(dir.file(QStringLiteral("tools/hang")), "#!/bin/sh\nexec sleep 30\n");
    EXPECT_THROW(GetDosOutput(dir.file(QStringLiteral("a.jpg")), hang, {}), EProcessTimeout);
    ASSERT_FALSE(AppLog->Lines.isEmpty());
    EXPECT_TRUE(AppLog->Lines.last().contains(QStringLiteral("Command killed after 1 s")));
}

TEST(CommandRunner, AReadOnlyFileStaysReadOnlyAndToolsStayAsTheyAre) {
    TempProgramDir dir(false);
    const QString image = testfiles::makeJpeg(dir.file(QStringLiteral("a.jpg")));
    // Only read bits are left, so owner, group and others all lose write permission.
    QFile::setPermissions(image, QFile::ReadOwner | QFile::ReadGroup);
    const QByteArray bytes = testfiles::readAll(image);

    // A read-only command must run without changing the file's permissions.
    GetDosOutput(image, ExifToolPath(), {QStringLiteral("-S"), QStringLiteral("-IPTC:all"), image});
    EXPECT_TRUE(isReadOnly(image));

    // A write is refused: a photo the user protected is never made writable.
    try {
        // A tag assignment makes this a write. The runner refuses it with EInOutError instead of
        // changing the file's permissions, and the checks after the catch confirm that both the
        // permissions and the bytes are unchanged.
        GetDosOutput(image, ExifToolPath(), {QStringLiteral("-IPTC:Keywords=sea"), image});
        ADD_FAILURE() << "written";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot write %1: the file is read-only").arg(image));
    }
    EXPECT_TRUE(isReadOnly(image));
    EXPECT_EQ(testfiles::readAll(image), bytes);

    // A console command names the tool as its file: the tool is never touched.
    const QString tool = writeScript(dir.file(QStringLiteral("tools/ro-tool")), "#!/bin/sh\necho ok\n");
    // The tool has read and execute permission only. It is passed as both the file and the
    // program, with an assignment argument, and it still runs and prints "ok" without its
    // permissions being changed.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(GetDosOutput(tool, tool, {QStringLiteral("-IPTC:Keywords=x")}), QStringLiteral("ok\n"));
    EXPECT_TRUE(isReadOnly(tool));
}

TEST(CommandRunner, WriteCommandsAreRecognised) {
    // Assignments with =, += and -=, an empty "all=", a copy with "<" and -TagsFromFile all count
    // as writes. In the -sep case, "," is the option's value and not a file.
    const struct { QStringList args; bool writes; } cases[] = {
        {{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all"), QStringLiteral("/a.jpg")}, false},
        {{QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:keywords=a,b"), QStringLiteral("/a.jpg")}, true},
        {{QStringLiteral("-XMP:Subject+=a"), QStringLiteral("/a.jpg")}, true},
        {{QStringLiteral("-IPTC:Keywords-=a"), QStringLiteral("/a.jpg")}, true},
        {{QStringLiteral("-EXIF:all="), QStringLiteral("/a.jpg")}, true},
        {{QStringLiteral("-XMP-dc:Title<IPTC:ObjectName"), QStringLiteral("/a.jpg")}, true},
        {{QStringLiteral("-TagsFromFile"), QStringLiteral("/b.jpg"), QStringLiteral("/a.jpg")}, true},
        // A value that looks like an assignment is still a read of a file of that name.
        {{QStringLiteral("-S"), QStringLiteral("/x=y.jpg")}, false},
    };
    // The joined arguments are printed on failure, so the failing row can be identified.
    for (const auto &c : cases)
        EXPECT_EQ(IsWriteCommand(c.args), c.writes) << qPrintable(c.args.join(QLatin1Char(' ')));
}

TEST(CommandRunner, HostileValuesRoundTripThroughTheRealToolWithNoSideFile) {
    TempProgramDir dir(false);
    QDir(dir.path()).mkpath(QStringLiteral("photos"));
    // The apostrophe and double quotes in the file name would break any quoting a shell relied on.
    const QString image = testfiles::makeJpeg(dir.file(QStringLiteral("photos/it's a \"test\".jpg")));
    // Joining with '|' puts every value, the newline included, into a single tag.
    const QString title = hostileValues.join(QLatin1Char('|'));
    QStringList args;
    for (const QString &v : hostileValues)
        args << QStringLiteral("-IPTC:Keywords=") + v;
    // This single call writes all the keywords and the title.
    args << QStringLiteral("-XMP:Title=") + title << image;

    GetDosOutput(image, ExifToolPath(), args);

    const QString json = GetDosOutput(
        image, ExifToolPath(), {QStringLiteral("-j"), QStringLiteral("-IPTC:Keywords"), QStringLiteral("-XMP:Title"), image});
    // With -j the tool prints a JSON array holding one object per file, so element 0 is this
    // image's tags.
    const QJsonObject tags = QJsonDocument::fromJson(json.toUtf8()).array().at(0).toObject();
    QStringList keywords;
    for (const auto &k : tags.value(QStringLiteral("Keywords")).toArray())
        keywords << k.toString();
    // Keywords must come back in the same order and byte for byte.
    EXPECT_EQ(keywords, hostileValues);
    EXPECT_EQ(tags.value(QStringLiteral("Title")).toString(), title);
    // Only the image remains in photos/: the write left no second file beside it.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("photos"))).entryList(QDir::Files),
              QStringList{QFileInfo(image).fileName()});
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("tools/pwned"))));
}

TEST(CommandRunner, NulInAValueIsRefused) {
    TempProgramDir dir(false);
    const QString image = testfiles::makeJpeg(dir.file(QStringLiteral("a.jpg")));
    const QByteArray before = testfiles::readAll(image);
    // An argument list cannot carry a NUL, since C argument strings end at the first one. The
    // runner refuses such a value with EKalvoError, and the following check shows the file was not
    // written.
    EXPECT_THROW(GetDosOutput(image, ExifToolPath(),
                              {QStringLiteral("-IPTC:Keywords=a") + QChar(u'\0') + QStringLiteral("b"), image}),
                 EKalvoError);
    EXPECT_EQ(testfiles::readAll(image), before);
}

TEST(CommandRunner, ToolTimeLimitTakesSaneValuesOnly) {
    TempProgramDir dir(false);
    // The value is seconds, and the result is milliseconds. Empty, zero, negative and non-numeric
    // values give 60000. The value 3000000 is capped at 86400000 (24 hours).
    const struct { const char *ini; int ms; } rows[] = {
        {"", 60000}, {"[Options]\nToolTimeout=5\n", 5000}, {"[Options]\nToolTimeout=0\n", 60000},
        {"[Options]\nToolTimeout=-3\n", 60000}, {"[Options]\nToolTimeout=3000000\n", 86400000},
        {"[Options]\nToolTimeout=abc\n", 60000},
    };
    // The settings are read again when they change; the program writes them by a rename.
    for (const auto &r : rows) {
        WriteTextLines(dir.file(QStringLiteral("KalvoStock.ini")), QString::fromLatin1(r.ini).split(u'\n'));
        // Each call must see the file just rewritten, so the limit is not kept from an earlier
        // read.
        EXPECT_EQ(ToolTimeLimitMs(), r.ms) << r.ini;
    }
}

// A write is judged by the tool's exit status as well as by its messages: a tool that fails
// without printing an "Error" line has not written the file.
TEST(CommandRunner, AWriteTheToolFailedIsAnErrorEvenWithoutAnErrorLine) {
    TempProgramDir dir(false);
    TAppLogScope log;
    // The kept tool's stand-in: answers every command with tools/reply and status tools/status.
    ShutdownPersistentExifTool();
    QFile::remove(ExifToolPath()); // a link to the real tool, which must stay as it is
    // The script prints the -echo3 line on stdout after the reply, with ${status} replaced by the
    // status file's contents. It prints the -echo4 line on stderr and then "{ready…}". The
    // runner's ExitCode equals the status file only because the runner puts ${status} into its
    // -echo3 line.
    writeScript(ExifToolPath(), R"sh(#!/bin/sh
cd "$(dirname "$0")"
echo3=""; echo4=""; want=""
while IFS= read -r line; do
  case "$line" in
    -echo3) want=3 ;;
    -echo4) want=4 ;;
    -execute*)
      cat reply
      cat messages >&2
      printf '%s\n' "$echo3" | sed "s/[$]{status}/$(cat status)/"
      printf '%s\n' "$echo4" >&2
      echo "{ready${line#-execute}}"
      echo3=""; echo4="" ;;
    *) if [ "$want" = 3 ]; then echo3="$line"; want=""; elif [ "$want" = 4 ]; then echo4="$line"; want=""; fi ;;
  esac
done
)sh");
    const QString image = testfiles::makeJpeg(dir.file(QStringLiteral("a.jpg")));
    // Standard output and standard error as the tool writes them, kept apart.
    const struct { const char *reply, *messages, *status, *error; } cases[] = {
        {"    1 image files updated\n", "", "0", nullptr},
        {"    0 image files updated\n", "", "1", "exit status 1"},
        {"", "", "1", "exit status 1"},
        {"", "Error: Not a valid JPEG - a.jpg\n", "0", "Error: Not a valid JPEG"},
        {"    1 image files updated\n", "Warning: [minor] odd - a.jpg\n", "0", nullptr},
    };
    for (const auto &c : cases) {
        testfiles::writeAll(dir.file(QStringLiteral("tools/reply")), c.reply);
        testfiles::writeAll(dir.file(QStringLiteral("tools/messages")), c.messages);
        testfiles::writeAll(dir.file(QStringLiteral("tools/status")), c.status);
        // Output and Errors must equal exactly what the script wrote, so the runner strips its
        // echo and ready lines from both.
        const TDosResult result = GetDosResult(image, ExifToolPath(), {QStringLiteral("-IPTC:Keywords=sea"), image});
        EXPECT_EQ(result.Output, QString::fromUtf8(c.reply)) << c.reply;
        EXPECT_EQ(result.Errors, QString::fromUtf8(c.messages)) << c.reply;
        EXPECT_EQ(result.ExitCode, QByteArray(c.status).toInt()) << c.reply;
        try {
            // RunMetadataToolWrite throws EMetadataToolError whose message holds both the image
            // path and the row's reason. Rows with a null error must not throw.
            RunMetadataToolWrite(image, {QStringLiteral("-IPTC:Keywords=sea"), image});
            EXPECT_EQ(c.error, nullptr) << c.reply;
        } catch (const EMetadataToolError &e) {
            ASSERT_NE(c.error, nullptr) << c.reply;
            EXPECT_TRUE(e.message().contains(image) && e.message().contains(QString::fromUtf8(c.error)))
                << qPrintable(e.message());
        }
    }
    // The warning row runs two calls, yet the warning appears in the log only once.
    EXPECT_EQ(AppLog->Lines.filter(QStringLiteral("Warning: [minor] odd - a.jpg")).size(), 1);
    // Ending the kept process here stops the script from serving any later test.
    ShutdownPersistentExifTool();

    // A program of its own reports its exit status, and a crash as -1.
    const QString exits = writeScript(dir.file(QStringLiteral("tools/exits")), "#!/bin/sh\necho done\nexit 3\n");
    EXPECT_EQ(GetDosResult(image, exits, {}).ExitCode, 3);
    const QString crashes = writeScript(dir.file(QStringLiteral("tools/crashes")), "#!/bin/sh\nkill -SEGV $$\n");
    // A death by signal gives no exit status, so the runner reports -1.
    EXPECT_EQ(GetDosResult(image, crashes, {}).ExitCode, -1);
}

// A write that got no answer in time may have been done: it fails and is never sent again, and
// the tool's half-written temporary does not block the next write of the file. A read is sent
// once more.
TEST(CommandRunner, AWriteThatTimedOutFailsOnceAReadIsSentAgain) {
    TempProgramDir dir(false);
    TAppLogScope log;
    testfiles::writeAll(dir.file(QStringLiteral("KalvoStock.ini")), "[Options]\nToolTimeout=1\n");
    const QString image = testfiles::makeJpeg(dir.file(QStringLiteral("a.jpg")));
    // This is the name the script writes beside the image when it hangs.
    const QString temporary = image + QStringLiteral("_exiftool_tmp");
    // The kept tool's stand-in: logs each command to tools/received; while tools/hang-once exists
    // (it removes it), it starts the tool's temporary beside the file and stops answering.
    ShutdownPersistentExifTool();
    QFile::remove(ExifToolPath()); // a link to the real tool, which must stay as it is
    // The script appends each command's argument lines to tools/received. While hang-once exists,
    // it deletes that file, writes the temporary and stops answering, so only the first command
    // after arming hangs.
    writeScript(ExifToolPath(), "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n"
                                "args=\"\"; echo3=\"\"; echo4=\"\"; want=\"\"\n"
                                "while IFS= read -r line; do\n"
                                "  case \"$line\" in\n"
                                "    -echo3) want=3 ;;\n"
                                "    -echo4) want=4 ;;\n"
                                "    -execute*)\n"
                                "      printf '%s' \"$args\" >> received\n"
                                "      if [ -e hang-once ]; then rm hang-once; echo partial > '" +
                                    temporary.toUtf8() +
                                    "'; exec sleep 30; fi\n"
                                    "      printf '%s\\n' \"$echo3\" | sed 's/[$]{status}/0/'\n"
                                    "      printf '%s\\n' \"$echo4\" >&2\n"
                                    "      echo \"{ready${line#-execute}}\"; args=\"\"; echo3=\"\"; echo4=\"\" ;;\n"
                                    "    *) if [ \"$want\" = 4 ]; then echo4=\"$line\"; want=\"\";\n"
                                    "       elif [ -n \"$want\" ]; then echo3=\"$line\"; want=\"\"; else args=\"$args$line\n"
                                    "\"; fi ;;\n"
                                    "  esac\n"
                                    "done\n");
    const QString received = dir.file(QStringLiteral("tools/received"));
    const struct {
        QStringList args;
        int sent;
    } rows[] = {
        {{QStringLiteral("-IPTC:Keywords+=sea"), image}, 1},
        {{QStringLiteral("-S"), QStringLiteral("-IPTC:Keywords"), image}, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args.first().toStdString());
        QFile::remove(received);
        // Each row arms exactly one hang.
        testfiles::writeAll(dir.file(QStringLiteral("tools/hang-once")), "");
        if (r.sent == 1) {
            EXPECT_THROW(GetDosOutput(image, ExifToolPath(), r.args), EProcessTimeout);
        } else {
            EXPECT_NO_THROW(GetDosOutput(image, ExifToolPath(), r.args));
        }
        // Each row's arguments contain "-IPTC:Keywords" once per command, so the count equals the
        // number of sends.
        EXPECT_EQ(testfiles::readAll(received).count("-IPTC:Keywords"), r.sent);
        if (r.sent == 1) {
            // After the failed write, the runner has removed the partial temporary, so a later
            // write of the file is not blocked.
            EXPECT_FALSE(QFile::exists(temporary));
        }
    }
    // Over both rows, exactly one line of each kind is logged, even though both rows hit a
    // timeout.
    EXPECT_EQ(AppLog->Lines.filter(QStringLiteral("the command is not sent again")).size(), 1);
    EXPECT_EQ(AppLog->Lines.filter(QStringLiteral("Command killed after 1 s")).size(), 1);
    ShutdownPersistentExifTool();
}
