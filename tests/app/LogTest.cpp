/*
 * Checks the application log, the command guard, the startup language settings and the localizer.
 * TempProgramDir gives each test a program folder, where LogFile.log and KalvoStock.ini are looked
 * for. TAppLogScope opens AppLog for its scope: the file then holds a start line, the entries and,
 * once the scope ends, a terminated line. Each logged error is one line made of its message, its
 * exception class and the sender's class. Entries are escaped so that each stays one line.
 */
#include "CommandGuard.h"
#include "Exceptions.h"
#include "TestSupport.h"
#include "uLog.h"
#include "uStartup.h"
#include "Language.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Splits the file's UTF-8 text on '\n' and drops the empty piece after a final newline, so
// "a\nb\n" gives two lines and an empty file gives none.
QStringList fileLines(const QString &path) {
    QStringList lines = QString::fromUtf8(testfiles::readAll(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
} // namespace

TEST(Log, FileHoldsOnlyThisRunsLines) {
    TempProgramDir dir(false);
    // A line from an earlier run is put there first; the count of three below shows the file is
    // replaced, not appended to.
    testfiles::writeAll(dir.file(QStringLiteral("LogFile.log")), "old line\n");
    {
        TAppLogScope scope;
        AppLog->Add(QStringLiteral("one"));
    }
    const QStringList lines = fileLines(dir.file(QStringLiteral("LogFile.log")));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Application started")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" one")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" Application terminated")));
}

TEST(Log, UnwritableLogLosesNoLines) {
    TempProgramDir dir(false);
    const QString path = dir.file(QStringLiteral("LogFile.log"));
    // Read-only where permissions count; as root (who writes anyway) a folder in the file's
    // place makes the write fail just the same.
    testfiles::writeAll(path, "old\n");
    QFile::setPermissions(path, QFile::ReadOwner);
    // The open succeeds despite the read-only mode only when permissions are not enforced, as for
    // root; the file is then swapped for a folder so that the write still fails.
    const bool asRoot = QFile(path).open(QIODevice::WriteOnly);
    if (asRoot) {
        QFile::remove(path);
        QDir().mkpath(path);
    }
    TLog log(QStringLiteral("LogFile.log"), false);
    log.SetActive(true);
    // With autosave each Add writes the file, so "a" and "b" are tried while the write fails.
    log.SetAutoSave(true);
    log.Add(QStringLiteral("a"));
    log.Add(QStringLiteral("b"));
    if (asRoot)
        QDir(path).removeRecursively();
    else
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // The file is writable again, so this write must also carry the two lines that failed before.
    log.Add(QStringLiteral("c"));
    const QStringList lines = fileLines(path);
    // Three lines, a, b and c, show that nothing held back while writing failed was lost.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" a")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" c")));
    log.Add(QStringLiteral("d"));
    // One more line gives four, so the lines written late are not written twice.
    EXPECT_EQ(fileLines(path).size(), 4);
}

TEST(Log, ExceptionInButtonHandlerGivesOneLineAndNoDialog) {
    TempProgramDir dir(false);
    TAppLogScope scope;
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, [&button] {
        GuardCommand(&button, [] { throw EInOutError(QStringLiteral("Cannot read /photos/a.jpg")); });
    });
    const qsizetype before = AppLog->Lines.size();
    button.click();
    // The guard turns the exception into exactly one line, naming the class and the sender.
    ASSERT_EQ(AppLog->Lines.size(), before + 1);
    EXPECT_TRUE(AppLog->Lines.last().endsWith(
        QStringLiteral(" Cannot read /photos/a.jpg (EInOutError); sender: QPushButton")))
        << qPrintable(AppLog->Lines.last());
}

// What escapes a handler that no guard wraps (a timer's slot, a widget's own event code) is
// caught where the application dispatches events: one line, the cursor back, and the program
// goes on with the next event. A silent abort stays silent there too.
TEST(Log, AnExceptionFromAnyEventHandlerIsOneLineAndTheProgramGoesOn) {
    TempProgramDir dir(false);
    TAppLogScope scope;
    // Throws from event() itself, where no GuardCommand wraps the code, so only the application's
    // event dispatch can catch it.
    class TThrowingButton : public QPushButton {
    protected:
        bool event(QEvent *e) override {
            if (e->type() == QEvent::User)
                throw EConvertError(QStringLiteral("'x' is not a number"));
            return QPushButton::event(e);
        }
    } button;
    const qsizetype before = AppLog->Lines.size();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QTimer::singleShot(0, [] { throw EInOutError(QStringLiteral("Cannot read /photos/a.jpg")); });
    QTimer::singleShot(0, [] { throw EAbort(QStringLiteral("Operation aborted")); });
    QCoreApplication::postEvent(&button, new QEvent(QEvent::User));
    bool goesOn = false;
    // Queued after the throwing timers and the posted event; its running proves the loop went on
    // past them.
    QTimer::singleShot(0, [&goesOn] { goesOn = true; });
    QTRY_VERIFY_WITH_TIMEOUT(goesOn, 5000);
    const QStringList lines = AppLog->Lines.mid(before);
    // Two lines, not three: the EAbort timer adds none.
    ASSERT_EQ(lines.size(), 2) << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(lines.filter(QStringLiteral(" 'x' is not a number (EConvertError); sender: QPushButton")).size() == 1)
        << qPrintable(lines.join(QLatin1Char('\n')));
    // The timer lambda's sender is not asserted, so only the text up to "sender: " is matched.
    EXPECT_TRUE(lines.filter(QStringLiteral(" Cannot read /photos/a.jpg (EInOutError); sender: ")).size() == 1)
        << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Log, SilentAbortStopsTheCommandWithoutALine) {
    TempProgramDir dir(false);
    TAppLogScope scope;
    const qsizetype before = AppLog->Lines.size();
    bool after = false;
    // GuardCommand returns false when the command is stopped by EAbort; the assignment after the
    // throw never runs.
    EXPECT_FALSE(GuardCommand(nullptr, [&] {
        throw EAbort(QStringLiteral("Operation aborted"));
        after = true;
    }));
    EXPECT_FALSE(after);
    EXPECT_EQ(AppLog->Lines.size(), before);
}

TEST(Log, InactiveLogAddsNothingAndTextEndsEachLine) {
    // A default TLog is inactive, so this Add is dropped until SetActive(true).
    TLog log;
    log.Add(QStringLiteral("x"));
    EXPECT_TRUE(log.Lines.isEmpty());
    log.SetActive(true);
    log.Add(QStringLiteral("x"));
    log.Add(QStringLiteral("y"));
    // GetText ends every line with '\n', the last one included.
    EXPECT_EQ(log.GetText(), QStringLiteral("x\ny\n"));
}

// One entry is one line in the file, whatever its text holds: a keyword pasted with a line break
// cannot split an entry or forge one.
TEST(Log, LineBreaksAndControlCharactersAreWrittenEscaped) {
    const struct {
        const char16_t *text;
        const char16_t *line;
    } cases[] = {
        {u"Keywords: sea\n12:00:00 Application terminated", u"Keywords: sea\\n12:00:00 Application terminated"},
        {u"a\r\nb\tc", u"a\\r\\nb\\tc"},
        {u"bell\x07 escape\x1B del\x7F next\u0085", u"bell\\x07 escape\\x1B del\\x7F next\\x85"},
        {u"line\u2028separator", u"line\\u2028separator"},
        {u"Łódź 東京 \\n stays", u"Łódź 東京 \\n stays"},
    };
    TempProgramDir dir(false);
    {
        TAppLogScope scope;
        for (const auto &c : cases)
            AppLog->Add(QString::fromUtf16(c.text));
    }
    const QStringList lines = fileLines(dir.file(QStringLiteral("LogFile.log")));
    // Two more lines than cases, for the start and terminated lines; index i+1 skips the start
    // line.
    ASSERT_EQ(lines.size(), int(std::size(cases)) + 2);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(lines[qsizetype(i) + 1].endsWith(QLatin1Char(' ') + QString::fromUtf16(cases[i].line)))
            << qPrintable(lines[qsizetype(i) + 1]);
}

TEST(Startup, LanguageSettingsDefaultWithoutIniAndComeFromIt) {
    TempProgramDir dir(false);
    TLanguageSettings s = ReadLanguageSettings();
    EXPECT_EQ(s.Directory, dir.file(QStringLiteral("Language/English")));
    EXPECT_EQ(s.File, QStringLiteral("KalvoStock.lng"));
    // Reading the defaults does not create the ini file.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("KalvoStock.ini"))));
    // The keys are written as "directory" and "FILE", and both are still read, so key names are
    // matched without regard to case.
    testfiles::writeAll(dir.file(QStringLiteral("KalvoStock.ini")),
                        "[language]\ndirectory=/usr/share/x\nFILE=Deutsch.lng\n");
    s = ReadLanguageSettings();
    EXPECT_EQ(s.Directory, QStringLiteral("/usr/share/x"));
    EXPECT_EQ(s.File, QStringLiteral("Deutsch.lng"));
}

TEST(Localizer, TranslatesFormCaptionsByComponentName) {
    QTemporaryDir dir;
    testfiles::writeAll(dir.filePath(QStringLiteral("x.lng")),
                        "[QWidget]\nCaption=Fenster\nbtnOK.Caption=Gut\nbtnOK.Hint=Klick\n[Dialogs]\nMsg=a, b\n");
    ASSERT_TRUE(TLocalizer::instance().LoadLanguage(dir.path(), QStringLiteral("x.lng")));
    QWidget form;
    auto button = new QPushButton(QStringLiteral("OK"), &form);
    button->setObjectName(QStringLiteral("btnOK"));
    // Form-level keys go to the window title, and "btnOK.Caption" and "btnOK.Hint" go to the child
    // with that object name.
    TLocalizer::instance().TranslateForm(&form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Fenster"));
    EXPECT_EQ(button->text(), QStringLiteral("Gut"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Klick"));
    // "dialogs"/"msg" finds [Dialogs] Msg, so section and key match case-insensitively; the comma
    // in the value is kept.
    EXPECT_EQ(TLocalizer::instance().Text(QStringLiteral("dialogs"), QStringLiteral("msg"), QString()),
              QStringLiteral("a, b"));
    // A failed load returns false and leaves no earlier translation behind, so the lookup below
    // falls back to its default "d".
    EXPECT_FALSE(TLocalizer::instance().LoadLanguage(dir.path(), QStringLiteral("missing.lng")));
    EXPECT_EQ(TLocalizer::instance().Text(QStringLiteral("Dialogs"), QStringLiteral("Msg"), QStringLiteral("d")),
              QStringLiteral("d"));
}
