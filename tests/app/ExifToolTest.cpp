#include "ExifTool.h"
#include "Process.h"
#include "SharedHelpers.h"
#include "TestSupport.h"
#include "uLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace {
// Talks like the tool in -stay_open mode: prints each command's arguments, one per line, the
// -echo3 text with status 0, the -echo4 text on standard error, then the ready marker, and
// appends the arguments to tools/received. With "hang" in a command it stops answering while
// tools/hang-once exists (removing it) or always with "hang-always"; with "die" it ends while
// tools/die-once exists; with "warn" it writes a warning on standard error first; a command with
// "hold" is answered once the next command has come, its answer holding that command's marker.
const QByteArray fakeTool = R"sh(#!/bin/sh
cd "$(dirname "$0")"
args=""; echo3=""; echo4=""; want=""; held=""
answer() { # arguments, echo3, echo4, marker, text put before the status line
  printf '%s%s' "$1" "$5"
  printf '%s\n' "$2" | sed 's/[$]{status}/0/'
  printf '%s\n' "$3" >&2
  echo "{ready$4}"
}
while IFS= read -r line; do
  case "$line" in
    -echo3) want=3 ;;
    -echo4) want=4 ;;
    -execute*)
      n=${line#-execute}
      printf '%s' "$args" >> received
      case "$args" in
        *hang-always*) exec sleep 30 ;;
        *hang*) if [ -e hang-once ]; then rm hang-once; exec sleep 30; fi ;;
        *die*) if [ -e die-once ]; then rm die-once; exit 1; fi ;;
        *warn*) echo "Warning: a warning" >&2 ;;
      esac
      case "$args" in
        *hold*) held=$n; heldArgs=$args; held3=$echo3; held4=$echo4 ;;
        *) if [ -n "$held" ]; then answer "$heldArgs" "$held3" "$held4" "$held" "{ready$n}
"; held=""; fi
           answer "$args" "$echo3" "$echo4" "$n" "" ;;
      esac
      args=""; echo3=""; echo4="" ;;
    *) if [ "$want" = 3 ]; then echo3="$line"; want="";
       elif [ "$want" = 4 ]; then echo4="$line"; want="";
       else args="$args$line
"; fi ;;
  esac
done
)sh";

QStringList jsonList(const QJsonValue &v) {
    QStringList out;
    for (const auto &x : v.toArray())
        out << x.toString();
    return out;
}
} // namespace

TEST(ExifTool, OutputIsWhatARunOfItsOwnPrints) {
    TempProgramDir dir(false);
    const QString image = testfiles::makeJpegWith(
        dir.file(QStringLiteral("a.jpg")),
        {QStringLiteral("-EXIF:Make=Kalvo"), QStringLiteral("-EXIF:Model=Test \"One\""),
         QStringLiteral("-IPTC:Keywords=sea"), QStringLiteral("-IPTC:Keywords=sky"),
         QStringLiteral("-XMP:Title=Über den Wolken")});
    TExifTool tool(ExifToolPath());
    for (const QStringList &args : {QStringList{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all"), image},
                                    QStringList{QStringLiteral("-S"), QStringLiteral("-EXIF:all"), image},
                                    QStringList{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), dir.file(QStringLiteral("missing.jpg"))}}) {
        TRunLimits limits;
        limits.TimeoutMs = 60000;
        limits.SeparateErrorOutput = true;
        const TProcessResult alone = RunProgram(ExifToolPath(), args, dir.path(), limits);
        int status = -1;
        QString errors;
        EXPECT_EQ(tool.Execute(args, 60000, &status, TExifTool::TCommandKind::Read, &errors),
                  QString::fromUtf8(alone.Output))
            << qPrintable(args.join(QLatin1Char(' ')));
        EXPECT_EQ(errors, QString::fromUtf8(alone.ErrorOutput)) << qPrintable(args.join(QLatin1Char(' ')));
        EXPECT_EQ(status, alone.ExitCode) << qPrintable(args.join(QLatin1Char(' ')));
    }
}

TEST(ExifTool, ValuesTravelIntactThroughTheKeptProcess) {
    TempProgramDir dir(false);
    const QString image = testfiles::makeJpeg(dir.file(QStringLiteral("a b.jpg")));
    const QStringList values = {QStringLiteral("a\"b"),        QStringLiteral("x\" -if \"1"),
                                QStringLiteral("$(touch pwned)"), QStringLiteral("-o /tmp/x"),
                                QStringLiteral("line1\nline2"),  QStringLiteral(" leading blank"),
                                QStringLiteral("mail@example.com"), QStringLiteral("tab\there\\n"),
                                QStringLiteral("#hash")};
    QStringList args{QStringLiteral("-overwrite_original")};
    for (const QString &v : values)
        args << QStringLiteral("-IPTC:Keywords=") + v;
    args << QStringLiteral("-XMP:Title=first line\nsecond \"line\"") << image;
    ASSERT_TRUE(TExifTool::CanShareProcess(args));
    TExifTool tool(ExifToolPath());
    tool.Execute(args, 60000);
    const QJsonObject tags =
        QJsonDocument::fromJson(
            tool.Execute({QStringLiteral("-j"), QStringLiteral("-IPTC:Keywords"), QStringLiteral("-XMP:Title"), image}, 60000)
                .toUtf8())
            .array()
            .at(0)
            .toObject();
    EXPECT_EQ(jsonList(tags.value(QStringLiteral("Keywords"))), values);
    EXPECT_EQ(tags.value(QStringLiteral("Title")).toString(), QStringLiteral("first line\nsecond \"line\""));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("tools/pwned"))));
}

TEST(ExifTool, CommandsTheKeptProcessCannotCarryRunOnTheirOwn) {
    const struct { QStringList args; bool shared; } cases[] = {
        {{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("/a.jpg")}, true},
        {{QStringLiteral("-IPTC:Keywords= leading"), QStringLiteral("/a.jpg")}, true},
        {{QStringLiteral("-IPTC:Keywords=$x\ny"), QStringLiteral("/a.jpg")}, false}, // "$" with a line break
        {{QStringLiteral("-IPTC:Keywords= @x"), QStringLiteral("/a.jpg")}, false},   // "@" after a blank
        {{QStringLiteral("-execute"), QStringLiteral("/a.jpg")}, false},
        {{QStringLiteral("-stay_open"), QStringLiteral("0")}, false},
        {{QStringLiteral("-@"), QStringLiteral("args.txt")}, false},
        {{QStringLiteral("-S"), QStringLiteral("-")}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TExifTool::CanShareProcess(c.args), c.shared) << qPrintable(c.args.join(QLatin1Char('|')));
}

TEST(ExifTool, SurvivesAKilledProcess) {
    TempProgramDir dir(false);
    const QString image = testfiles::makeJpegWith(dir.file(QStringLiteral("a.jpg")), {QStringLiteral("-IPTC:Keywords=sky")});
    const QStringList read{QStringLiteral("-S"), QStringLiteral("-IPTC:Keywords"), image};
    TExifTool tool(ExifToolPath());
    constexpr auto Read = TExifTool::TCommandKind::Read;
    EXPECT_EQ(tool.Execute(read, 60000, nullptr, Read), QStringLiteral("Keywords: sky\n"));
    const qint64 first = tool.ProcessId();
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    EXPECT_EQ(tool.Execute(read, 60000, nullptr, Read), QStringLiteral("Keywords: sky\n"));
    EXPECT_NE(tool.ProcessId(), first);
    tool.Shutdown();
    EXPECT_EQ(tool.ProcessId(), 0);
}

TEST(ExifTool, AReadThatGotNoAnswerIsSentOnceMoreAWriteNever) {
    TempProgramDir dir(false);
    TAppLogScope log;
    const QString fake = writeScript(dir.file(QStringLiteral("tools/fake-exiftool")), fakeTool);
    const QString received = dir.file(QStringLiteral("tools/received"));
    TExifTool tool(fake);
    using Kind = TExifTool::TCommandKind;
    const struct {
        const char *command, *trigger;
        Kind kind;
        int timeoutMs;
        bool answered;
        const char *logged;
    } rows[] = {
        {"hang", "hang-once", Kind::Read, 500, true, "did not answer within 0.5 s, restarting it"},
        {"die", "die-once", Kind::Read, 5000, true, "ended unexpectedly, restarting it"},
        {"hang", "hang-once", Kind::Write, 500, false, "did not answer within 0.5 s, the command is not sent again"},
        {"die", "die-once", Kind::Write, 5000, false, "ended unexpectedly, the command is not sent again"},
        {"hang-always", nullptr, Kind::Read, 300, false, "did not answer within 0.3 s, the command is not sent again"},
    };
    for (const auto &r : rows) {
        const QString command = QString::fromLatin1(r.command);
        SCOPED_TRACE(command.toStdString() + (r.kind == Kind::Read ? " read" : " write"));
        QFile::remove(received);
        if (r.trigger)
            testfiles::writeAll(dir.file(QStringLiteral("tools/") + QString::fromLatin1(r.trigger)), "");
        if (r.answered) {
            EXPECT_EQ(tool.Execute({command}, r.timeoutMs, nullptr, r.kind), QStringLiteral("#[CSTR]") + command + u'\n');
        } else {
            EXPECT_THROW(tool.Execute({command}, r.timeoutMs, nullptr, r.kind), EKalvoError);
        }
        EXPECT_EQ(testfiles::readAll(received).count(r.command), r.answered || r.kind == Kind::Read ? 2 : 1);
        EXPECT_EQ(AppLog->Lines.filter(QString::fromLatin1(r.logged)).size(), 1) << qPrintable(AppLog->Lines.join(u'\n'));
        // And it answers again afterwards.
        EXPECT_EQ(tool.Execute({QStringLiteral("again")}, 5000), QStringLiteral("#[CSTR]again\n"));
        AppLog->Lines.clear();
    }
}

// Commands sent ahead run behind the process's other commands and each answer reaches its own
// command; a process that dies or hangs loses what it was sent and the next command starts a
// new one; answers the tool finishes as it is shut down still arrive.
TEST(ExifTool, CommandsSentAheadGetTheirOwnAnswers) {
    TempProgramDir dir(false);
    TAppLogScope log;
    TExifTool tool(writeScript(dir.file(QStringLiteral("tools/fake-exiftool")), fakeTool));
    const auto first = tool.SendAhead({QStringLiteral("first")}), second = tool.SendAhead({QStringLiteral("second")});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(tool.Execute({QStringLiteral("now")}, 5000), QStringLiteral("#[CSTR]now\n"));
    ASSERT_TRUE(tool.TakeAnswer(*second, 5000));
    ASSERT_TRUE(tool.TakeAnswer(*first, 5000));
    EXPECT_EQ(first->Output, "#[CSTR]first\n");
    EXPECT_EQ(second->Output, "#[CSTR]second\n");

    testfiles::writeAll(dir.file(QStringLiteral("tools/die-once")), "");
    const auto died = tool.SendAhead({QStringLiteral("die")}), behind = tool.SendAhead({QStringLiteral("behind")});
    EXPECT_FALSE(tool.TakeAnswer(*behind, 5000));
    EXPECT_EQ(died->State, TToolAnswer::TState::Lost);
    testfiles::writeAll(dir.file(QStringLiteral("tools/hang-once")), "");
    const auto hung = tool.SendAhead({QStringLiteral("hang")});
    bool timedOut = false;
    EXPECT_FALSE(tool.TakeAnswer(*hung, 300, &timedOut));
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(tool.Execute({QStringLiteral("again")}, 5000), QStringLiteral("#[CSTR]again\n"));

    const auto last = tool.SendAhead({QStringLiteral("last")});
    tool.Shutdown();
    EXPECT_EQ(last->State, TToolAnswer::TState::Done);
    EXPECT_EQ(last->Output, "#[CSTR]last\n");
}

// Waiting for an answer sent ahead can let other work run (the window's events): it runs while
// the answer is not in, a command it sends gets its own answer and the awaited one still comes;
// a process it ends loses the awaited answer.
TEST(ExifTool, AWaitForAnAnswerLetsOtherWorkRunMeanwhile) {
    TempProgramDir dir(false);
    TAppLogScope log;
    TExifTool tool(writeScript(dir.file(QStringLiteral("tools/fake-exiftool")), fakeTool));
    // The tool answers "hold" only once the next command has come.
    const auto held = tool.SendAhead({QStringLiteral("hold")});
    ASSERT_TRUE(held);
    int calls = 0;
    QString meanwhile;
    ASSERT_TRUE(tool.TakeAnswer(*held, 5000, nullptr, [&] {
        if (++calls == 1)
            meanwhile = tool.Execute({QStringLiteral("meanwhile")}, 5000);
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(meanwhile, QStringLiteral("#[CSTR]meanwhile\n"));
    EXPECT_TRUE(held->Output.startsWith("#[CSTR]hold\n")) << held->Output.constData();

    const auto lost = tool.SendAhead({QStringLiteral("hold")});
    ASSERT_TRUE(lost);
    EXPECT_FALSE(tool.TakeAnswer(*lost, 5000, nullptr, [&] { tool.Shutdown(); }));
    EXPECT_EQ(lost->State, TToolAnswer::TState::Lost);
    EXPECT_EQ(tool.Execute({QStringLiteral("after")}, 5000), QStringLiteral("#[CSTR]after\n"));
}

// What the tool writes on standard error (a warning part-way through the answer) never becomes
// part of the answer: a keyword "ship" stays "ship".
TEST(ExifTool, AnAnswerAndTheToolsWarningsStayApart) {
    TempProgramDir dir(false);
    TExifTool tool(writeScript(dir.file(QStringLiteral("tools/fake-exiftool")), fakeTool));
    QString errors;
    int status = -1;
    EXPECT_EQ(tool.Execute({QStringLiteral("<li>shi"), QStringLiteral("warn"), QStringLiteral("p</li>")}, 5000, &status,
                           TExifTool::TCommandKind::Read, &errors),
              QStringLiteral("#[CSTR]<li>shi\n#[CSTR]warn\n#[CSTR]p</li>\n"));
    EXPECT_EQ(errors, QStringLiteral("Warning: a warning\n"));
    EXPECT_EQ(status, 0);
}

// Each command ends on a marker of its own: the text of one command's answer that holds another
// command's marker (the tool held the first answer until the second command came) ends neither.
TEST(ExifTool, EachCommandEndsOnAMarkerOfItsOwn) {
    TempProgramDir dir(false);
    TExifTool tool(writeScript(dir.file(QStringLiteral("tools/fake-exiftool")), fakeTool));
    const auto first = tool.SendAhead({QStringLiteral("hold")}), second = tool.SendAhead({QStringLiteral("second")});
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(tool.TakeAnswer(*second, 5000));
    ASSERT_EQ(first->State, TToolAnswer::TState::Done);
    // The first answer holds the second command's marker line, whole, and its own status.
    EXPECT_TRUE(first->Output.startsWith("#[CSTR]hold\n{ready")) << first->Output.constData();
    EXPECT_TRUE(first->Output.endsWith("}\n")) << first->Output.constData();
    EXPECT_EQ(first->ExitStatus, 0);
    EXPECT_EQ(second->Output, "#[CSTR]second\n");
    EXPECT_EQ(second->ExitStatus, 0);
}

// A file's own text cannot end an answer: a description of marker-like lines (the markers of
// numbered commands, a status line, an error line) comes back whole, and the next command's
// answer is its own.
TEST(ExifTool, AFilesTextThatLooksLikeMarkersEndsNoAnswer) {
    TempProgramDir dir(false);
    QStringList lines{QStringLiteral("{ready}"), QStringLiteral("Error: forged")};
    for (int n = 0; n < 64; ++n)
        lines << QStringLiteral("{status%1 1}").arg(n) << QStringLiteral("{ready%1}").arg(n);
    const QString description = lines.join(QLatin1Char('\n'));
    const QString marked = testfiles::makeJpegWith(dir.file(QStringLiteral("marked.jpg")),
                                                   {QStringLiteral("-XMP:Description=") + description,
                                                    QStringLiteral("-IPTC:Keywords=kept")});
    const QString other = testfiles::makeJpeg(dir.file(QStringLiteral("other.jpg")));
    TExifTool tool(ExifToolPath());
    const auto read = tool.SendAhead(QStringList{QStringLiteral("-j"), QStringLiteral("-XMP:Description"),
                                                 QStringLiteral("-IPTC:Keywords"), marked});
    ASSERT_TRUE(read);
    int status = -1;
    QString errors;
    tool.Execute({QStringLiteral("-overwrite_original"), QStringLiteral("-XMP:Title=t"), other}, 60000, &status,
                 TExifTool::TCommandKind::Write, &errors);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, QString());
    ASSERT_TRUE(tool.TakeAnswer(*read, 60000));
    const QJsonObject tags = QJsonDocument::fromJson(read->Output).array().at(0).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("Description")).toString(), description);
    EXPECT_EQ(tags.value(QStringLiteral("Keywords")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(read->ExitStatus, 0);
}

// The kept tool ends with the program, also when the program is killed outright and has no
// chance to end it.
TEST(ExifTool, TheKeptProcessEndsWhenTheProgramIsKilled) {
    // Orphans come to this process, which can then see the tool end and reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess holder;
    holder.start(QStringLiteral(KALVO_EXIFTOOL_HOLDER), {QStringLiteral("/usr/bin/exiftool")});
    ASSERT_TRUE(holder.waitForReadyRead(60000)) << "the holder did not start the tool";
    const pid_t tool = pid_t(holder.readLine().trimmed().toLongLong());
    ASSERT_GT(tool, 0);
    ASSERT_EQ(::kill(tool, 0), 0);
    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished(10000);

    bool ended = false;
    const QDeadlineTimer deadline(10000);
    while (!ended && !deadline.hasExpired()) {
        int status = 0;
        const pid_t reaped = ::waitpid(tool, &status, WNOHANG);
        ended = reaped == tool || (reaped < 0 && ::kill(tool, 0) != 0);
        if (!ended)
            QThread::msleep(20);
    }
    if (!ended) {
        ::kill(tool, SIGKILL);
        ::waitpid(tool, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(ended) << "exiftool " << tool << " outlived the program";
}
