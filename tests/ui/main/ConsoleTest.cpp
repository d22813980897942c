// The console: tools run from the command line as argument lists in their own process, with a
// time limit, Cancel and an output cap; SQL on the catalogue; the log page.
#include "CatalogueConnection.h"
#include "CommandGuard.h"
#include "MainWindowFixture.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QListWidget>
#include <QSqlError>
#include <QTableView>
#include <QTreeWidget>
#include <QTimer>
#include <sqlite3.h>

namespace {

class ConsoleTest : public MainWindowFixture {
protected:
    // Opens the main window, shows the console panel through its action and picks an entry of the
    // tool combo box. Index 0 runs a tool from the tools folder, index 1 runs the script at
    // tools/dcraw, and index 2 is the SQL page, going by which page each test checks afterwards.
    std::unique_ptr<TfrmMain> openConsole(int tool) {
        auto w = openWindow();
        // The action toggles the panel, so it is triggered once only. A second trigger would hide
        // the panel again, as ShowConsoleTogglesThePanelOnly checks.
        w->actConsole->trigger();
        w->cbTools->setCurrentIndex(tool);
        return w;
    }
    // Types text into the command line and presses key (Return unless told).
    static void enter(TfrmMain &w, const QString &text, int key = Qt::Key_Return,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The line is cleared first because a failed command (timeout, rejected SQL) keeps its
        // text in the line, and the new text would otherwise be appended to it.
        w.cbCommand->lineEdit()->clear();
        QTest::keyClicks(w.cbCommand->lineEdit(), text);
        // The key goes to the combo box itself, not its line edit.
        // EnterRunsExactlyWhatIsTypedNeverALongerHistoryLine sends Return to the line edit
        // instead, where a completer would act.
        QTest::keyClick(w.cbCommand, Qt::Key(key), modifiers);
    }
    static QStringList history(const TfrmMain &w) {
        // Reads every combo item in order. The tests expect one item per command run, in run
        // order, duplicates and failed commands included.
        QStringList items;
        for (int i = 0; i < w.cbCommand->count(); ++i)
            items << w.cbCommand->itemText(i);
        return items;
    }
    // The program writes a session as it does; the number of sessions another connection then
    // sees (-1: it could not read them).
    int sessionWrittenAndSeenElsewhere() {
        // The session is written through the program's own database object and its transaction
        // helper. That is the connection a statement or transaction left open by the console would
        // hold up.
        m_cat.stockDB().InTransaction([&] { m_cat.stockDB().NewSession(QStringLiteral("After the console")); });
        // Stays -1 when the second connection's query fails or yields no row.
        int seen = -1;
        {
            // A separately named connection, so it shares nothing with the program's. The inner
            // scope destroys `other` and `q` before removeDatabase, because Qt's removeDatabase
            // expects no handle to the connection to still exist.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("console-check"));
            OpenCatalogueConnection(other, m_dir.file(QStringLiteral("KalvoStockPro.dat")));
            QSqlQuery q(other);
            // count(*) counts every session in the file. Callers therefore expect 1 when the test
            // made no session before, and 2 after one named session.
            if (q.exec(QStringLiteral("select count(*) from SESSIONS")) && q.next())
                seen = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("console-check"));
        return seen;
    }
    // A fake tool in place of tools/dcraw.
    void fakeDcraw(const QByteArray &script) {
        const QString path = m_dir.file(QStringLiteral("tools/dcraw"));
        // Any existing file or symlink at the path is removed first, so the new script is a fresh
        // file and never written through a link.
        QFile::remove(path);
        // The shebang line is prepended here, so callers pass only the shell body.
        writeScript(path, "#!/bin/sh\n" + script);
    }
};

TEST_F(ConsoleTest, ShowConsoleTogglesThePanelOnly) {
    auto w = openWindow();
    w->pc->setCurrentWidget(w->tsFiles);
    // The panel starts hidden, so the first trigger shows it and the second hides it.
    EXPECT_FALSE(w->pnlConsole->isVisible());
    w->actConsole->trigger();
    EXPECT_TRUE(w->pnlConsole->isVisible());
    // Easy stays visible after both triggers: the action changes the console panel and nothing
    // else.
    EXPECT_TRUE(w->Easy->isVisible());
    w->actConsole->trigger();
    EXPECT_FALSE(w->pnlConsole->isVisible());
    EXPECT_TRUE(w->Easy->isVisible());
    // One log line per trigger, for hiding as well as showing, hence two.
    EXPECT_EQ(logLines(QStringLiteral("Showing console")).size(), 2);
}

TEST_F(ConsoleTest, ExifToolRunsFromTheCommandLineWhichEmptiesAndKeepsItsHistory) {
    auto w = openConsole(0);
    enter(*w, QStringLiteral("-ver"));
    // Output is a header line "=====(path args)=====" followed by what the tool printed. "-ver"
    // prints a single version line, so there are two lines in all.
    const QStringList lines = w->mOutput->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << w->mOutput->toPlainText().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("=====(") + m_dir.file(QStringLiteral("tools/exiftool")) +
                            QStringLiteral(" -ver)====="));
    // Accepts any version of the form digits, dot, digits (for example 12.76) without pinning the
    // installed one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(lines[1]).hasMatch()) << lines[1].toStdString();
    // After a command that ends normally the line is emptied and the output page is brought
    // forward.
    EXPECT_EQ(w->cbCommand->currentText(), QString());
    EXPECT_EQ(w->pcConsole->currentWidget(), w->tsOutput);

    // The keypad's Enter runs it too; the history keeps duplicates.
    enter(*w, QStringLiteral("-ver"), Qt::Key_Enter, Qt::KeypadModifier);
    // The second run appends another header and another version line: 2 + 2 = 4.
    EXPECT_EQ(w->mOutput->toPlainText().split(QLatin1Char('\n')).size(), 4);
    EXPECT_EQ(history(*w), (QStringList{QStringLiteral("-ver"), QStringLiteral("-ver")}));

    // Any other key is the line's own.
    const QString before = w->mOutput->toPlainText();
    // Letters, F5, Tab and Escape are ordinary keys for the line. None of them runs a command or
    // adds history, so output and count stay as they were.
    for (int key : {int(Qt::Key_A), int(Qt::Key_F5), int(Qt::Key_Tab), int(Qt::Key_Escape)})
        QTest::keyClick(w->cbCommand, Qt::Key(key));
    EXPECT_EQ(w->mOutput->toPlainText(), before);
    EXPECT_EQ(w->cbCommand->count(), 2);
}

TEST_F(ConsoleTest, EnterRunsExactlyWhatIsTypedNeverALongerHistoryLine) {
    // The fake tool prints each argument it receives in brackets, one per line, so the output
    // shows the exact argument list.
    fakeDcraw("for a in \"$@\"; do echo \"[$a]\"; done\n");
    auto w = openConsole(1);
    enter(*w, QStringLiteral("-ver"));
    enter(*w, QStringLiteral("-all= file.nef"));
    // Output is cleared so the endsWith checks below only see the prefix runs.
    w->mOutput->clear();
    // Typed into the focused line as a user types, where a completion would act.
    w->activateWindow();
    w->cbCommand->lineEdit()->setFocus();
    // A completer only acts in an active window with a focused line, so the test waits for
    // activation before typing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    for (const QString &prefix : {QStringLiteral("-v"), QStringLiteral("-all")}) {
        QTest::keyClicks(w->cbCommand->lineEdit(), prefix);
        QTest::keyClick(w->cbCommand->lineEdit(), Qt::Key_Return);
        // Expects "-v" to run as "-v" and "-all" as "-all". If "-all" were completed to the
        // history line "-all= file.nef", the tail would show two bracketed arguments instead of
        // one.
        EXPECT_TRUE(w->mOutput->toPlainText().endsWith(QStringLiteral(" ") + prefix + QStringLiteral(")=====\n[") +
                                                        prefix + QStringLiteral("]")))
            << w->mOutput->toPlainText().toStdString();
    }
    // The history is still there, in the drop-down.
    EXPECT_EQ(history(*w), (QStringList{QStringLiteral("-ver"), QStringLiteral("-all= file.nef"), QStringLiteral("-v"),
                                        QStringLiteral("-all")}));
}

TEST_F(ConsoleTest, TypedTextReachesTheToolAsArgumentsWithoutAShell) {
    auto w = openConsole(0);
    const QString marker = m_dir.file(QStringLiteral("p"));
    // If a shell interpreted the line, the $(touch ...) substitution would create the marker file.
    const QString echoed = QStringLiteral("$(touch %1);x").arg(marker);
    // The double quotes group the text as one argument. The tool's -echo option prints that
    // argument back.
    enter(*w, QStringLiteral("-echo \"%1\" -ver").arg(echoed));
    // The text printed alone on its own line shows the quotes were removed and the inner
    // characters passed through unchanged.
    EXPECT_TRUE(w->mOutput->toPlainText().contains(QStringLiteral("\n") + echoed + QStringLiteral("\n")))
        << w->mOutput->toPlainText().toStdString();
    // No marker file means no command substitution ran.
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(ConsoleTest, ToolRunsInToolsFolderWithNothingAddedAndItsModeUntouched) {
    // tools/dcraw links to a read-only program elsewhere, as tools/exiftool links to Debian's.
    QTemporaryDir elsewhere;
    // The script prints its working directory and its arguments, then tries to read a line.
    // "no-input" appears when stdin is empty or closed, since read fails at end of input.
    const QString target = writeScript(elsewhere.filePath(QStringLiteral("fake-dcraw")),
                                       "#!/bin/sh\npwd\nfor a in \"$@\"; do echo \"[$a]\"; done\nread x || echo no-input\n");
    // Read and execute only, for everyone. The mode is read back later to show the console never
    // changed the link's target.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const auto mode = QFile::permissions(target);
    QFile::remove(m_dir.file(QStringLiteral("tools/dcraw")));
    // tools/dcraw becomes a symlink to the read-only script.
    ASSERT_TRUE(QFile::link(target, m_dir.file(QStringLiteral("tools/dcraw"))));

    auto w = openConsole(1);
    // The quoting splits this into exactly three arguments: -c, "a b" and x.
    enter(*w, QStringLiteral("-c \"a b\" x"));
    const QString out = w->mOutput->toPlainText();
    // Compared with the canonical path of the tools folder, so a temporary directory reached
    // through a symlink still matches what pwd prints. The tail shows no extra arguments and no
    // input were given.
    EXPECT_TRUE(out.endsWith(QDir(m_dir.file(QStringLiteral("tools"))).canonicalPath() +
                             QStringLiteral("\n[-c]\n[a b]\n[x]\nno-input")))
        << out.toStdString();
    EXPECT_EQ(QFile::permissions(target), mode);
}

TEST_F(ConsoleTest, ToolPastItsTimeLimitIsKilledLoggedAndKeepsTheLine) {
    // A one-second tool limit, which the log and page messages below repeat as "after 1 s".
    writeIni("[Options]\nToolTimeout=1\n");
    fakeDcraw("sleep 30\n");
    auto w = openConsole(1);
    QElapsedTimer t;
    t.start();
    enter(*w, QStringLiteral("-v slow.nef"));
    // Well under the script's 30 s sleep, so the process was killed and not waited out.
    EXPECT_LT(t.elapsed(), 15000);
    const QStringList killed = logLines(QStringLiteral("killed after 1 s"));
    ASSERT_EQ(killed.size(), 1) << m_log.Lines.join(QLatin1Char('\n')).toStdString();
    // The single log line carries the command's arguments, the error class EProcessTimeout and the
    // sender that started it.
    EXPECT_TRUE(killed[0].contains(QStringLiteral("slow.nef (EProcessTimeout); sender: QComboBox"))) << killed[0].toStdString();
    // The page where the command was typed says so too.
    EXPECT_EQ(w->pcConsole->currentWidget(), w->tsOutput);
    EXPECT_TRUE(w->mOutput->toPlainText().endsWith(QStringLiteral("\n(Command killed after 1 s without ending: ") +
                                                   m_dir.file(QStringLiteral("tools/dcraw")) +
                                                   QStringLiteral(" -v slow.nef)")))
        << w->mOutput->toPlainText().toStdString();
    // On a timeout the line keeps the command for editing, yet it is still recorded once in the
    // history.
    EXPECT_EQ(w->cbCommand->currentText(), QStringLiteral("-v slow.nef"));
    EXPECT_EQ(history(*w), QStringList{QStringLiteral("-v slow.nef")});
    // The status panel shown while the tool ran is hidden again.
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

TEST_F(ConsoleTest, CancelStopsTheToolAtOnceAndShowsWhatItPrinted) {
    fakeDcraw("echo started\nsleep 60\n");
    auto w = openConsole(1);
    bool statusShown = false, othersDisabled = false;
    QElapsedTimer sinceCancel;
    // Cancel once the tool runs; the command lets events through while it waits.
    QTimer::singleShot(300, w.get(), [&] {
        statusShown = w->pnlStatus->isVisible();
        // While a tool runs, the new-session and console actions are disabled.
        othersDisabled = !w->actNewSession->isEnabled() && !w->actConsole->isEnabled();
        sinceCancel.start();
        QTest::mouseClick(w->btnCancel, Qt::LeftButton);
    });
    enter(*w, QStringLiteral("-c x.nef"));
    // A valid timer proves the callback ran before enter() returned, that is, during the command.
    ASSERT_TRUE(sinceCancel.isValid());
    // Under 3 s from the click against a 60 s sleep: Cancel ends the process at once.
    EXPECT_LT(sinceCancel.elapsed(), 3000);
    EXPECT_TRUE(statusShown);
    EXPECT_TRUE(othersDisabled);
    // What the tool printed before Cancel ("started") is kept, followed by "(cancelled)".
    EXPECT_TRUE(w->mOutput->toPlainText().endsWith(QStringLiteral("\nstarted\n(cancelled)")))
        << w->mOutput->toPlainText().toStdString();
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_TRUE(w->actNewSession->isEnabled());
    // The global cancel flag must be cleared again once the command ends.
    EXPECT_FALSE(CancelRequested);
}

TEST_F(ConsoleTest, OutputIsCutAtOneMebibyteWithALineSayingSo) {
    // 20,000,000 bytes of "abcdefg" lines, far past the 1 MiB cap.
    fakeDcraw("yes abcdefg | head -c 20000000\n");
    auto w = openConsole(1);
    enter(*w, QStringLiteral("-c big.nef"));
    const QString out = w->mOutput->toPlainText();
    // Length of the header line including its newline, which is excluded from the measured part.
    const qsizetype header = out.indexOf(QLatin1Char('\n')) + 1;
    // 1048576 is 1024 * 1024.
    const QString cutLine = QStringLiteral("\n(output cut after 1048576 bytes)");
    ASSERT_TRUE(out.endsWith(cutLine)) << out.right(100).toStdString();
    // The kept part may end in a line break, which the page does not show.
    EXPECT_LE(out.size() - header - cutLine.size(), 1024 * 1024);
    // The output is ASCII, so characters equal bytes. The kept part is 1048576 characters, or
    // 1048575 when the cut falls just after a line break the page drops.
    EXPECT_GE(out.size() - header - cutLine.size(), 1024 * 1024 - 1);
    // A cut output still counts as a finished command, so the line is emptied.
    EXPECT_EQ(w->cbCommand->currentText(), QString());
}

TEST_F(ConsoleTest, OutputIsUtf8WithInvalidBytesReplaced) {
    // printf writes "caf", a valid two-byte UTF-8 é, a space, the byte 0377 (never valid in UTF-8)
    // and "!".
    fakeDcraw("printf 'caf\\303\\251 \\377!\\n'\n");
    auto w = openConsole(1);
    enter(*w, QStringLiteral("-i"));
    // The valid pair decodes to é and the invalid byte becomes U+FFFD.
    EXPECT_TRUE(w->mOutput->toPlainText().endsWith(QStringLiteral("\ncaf\u00e9 \ufffd!")))
        << w->mOutput->toPlainText().toStdString();
}

TEST_F(ConsoleTest, SqlShowsRowsAndLeavesTheCatalogueFreeForWrites) {
    // Two images whose MD5 is the letter upper-cased 32 times, so "A..." sorts before "B...".
    for (const char *name : {"a", "b"})
        m_cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 1)"),
                   {QString::fromLatin1(name).toUpper().repeated(32), QStringLiteral("%1.jpg").arg(QLatin1String(name)),
                    QStringLiteral("/photos/%1.jpg").arg(QLatin1String(name))});
    auto w = openConsole(2);
    enter(*w, QStringLiteral("select MD5, FullName from IMAGES order by MD5"));
    EXPECT_EQ(w->pcConsole->currentWidget(), w->tsSQL);
    // The grid shows the query model that holds the result rows.
    EXPECT_EQ(w->DBGrid->model(), w->ADOQuery);
    ASSERT_EQ(w->ADOQuery->rowCount(), 2);
    // Row 1 is image b because of the order by MD5. Column 1 is FullName.
    EXPECT_EQ(w->ADOQuery->index(1, 1).data().toString(), QStringLiteral("/photos/b.jpg"));
    EXPECT_EQ(w->cbCommand->currentText(), QString());

    // No statement stays open: a write commits and another connection sees it.
    EXPECT_EQ(sessionWrittenAndSeenElsewhere(), 1);

    // A rejected statement: one log line, the line and its history kept, the last result shown.
    enter(*w, QStringLiteral("selec nothing"));
    const QStringList errors = logLines(QStringLiteral("(EDatabaseError)"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("syntax error"))) << errors[0].toStdString();
    EXPECT_EQ(w->cbCommand->currentText(), QStringLiteral("selec nothing"));
    EXPECT_EQ(history(*w).last(), QStringLiteral("selec nothing"));
    // The previous select's two rows are still shown after the error.
    EXPECT_EQ(w->ADOQuery->rowCount(), 2);
}

TEST_F(ConsoleTest, SqlWritesReturnAtOnceWithTheRowsTheyChanged) {
    for (const char *name : {"a", "b", "c"})
        m_cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values (?)"), {QString::fromLatin1(name)});
    auto w = openConsole(2);
    enter(*w, QStringLiteral("select KEYWORD from KEYWORDS"));
    ASSERT_EQ(w->ADOQuery->rowCount(), 3);
    // Each statement with the label the page must show afterwards.
    const struct {
        const char *sql, *shown;
    } rows[] = {
        {"delete from KEYWORDS where 0", "0 rows changed"},
        {"update KEYWORDS set KEYWORD = KEYWORD || 'x' where KEYWORD <> 'a'", "2 rows changed"},
        {"delete from KEYWORDS where KEYWORD = 'a'", "1 row changed"},
        {"create table SCRATCH (x)", "0 rows changed"},
    };
    for (const auto &r : rows) {
        QElapsedTimer t;
        t.start();
        enter(*w, QString::fromLatin1(r.sql));
        // Each write returns within 5 s rather than running into a time limit.
        EXPECT_LT(t.elapsed(), 5000) << r.sql;
        EXPECT_EQ(w->lblSQLResult->text(), QString::fromLatin1(r.shown)) << r.sql;
        // A write returns no rows, so the grid's model is empty.
        EXPECT_EQ(w->ADOQuery->rowCount(), 0) << r.sql;
        EXPECT_EQ(w->cbCommand->currentText(), QString()) << r.sql;
        EXPECT_EQ(w->pcConsole->currentWidget(), w->tsSQL);
    }
    // After the statements, a is gone and b and c were renamed. The inner order by fixes the
    // concatenation order: "bx,cx".
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(KEYWORD, ',') from (select KEYWORD from KEYWORDS order by 1)"))
                  .toString(),
              QStringLiteral("bx,cx"));
    // The window still takes commands.
    enter(*w, QStringLiteral("select count(*) from KEYWORDS"));
    EXPECT_EQ(w->ADOQuery->index(0, 0).data().toString(), QStringLiteral("2"));
    // A one-row result uses the singular "1 row".
    EXPECT_EQ(w->lblSQLResult->text(), QStringLiteral("1 row"));
}

TEST_F(ConsoleTest, SqlStatementsCannotHangTheWindowNorHoldTheCatalogue) {
    writeIni("[Options]\nToolTimeout=1\n");
    auto w = openConsole(2);
    // The recursive CTE never ends, so count(*) never returns and only the 1 s limit stops it.
    const QString endless =
        QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n");
    QElapsedTimer t;
    t.start();
    enter(*w, endless);
    // Stopped well within 10 s, so the limit ends the statement and the window does not hang.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(w->lblSQLResult->text().startsWith(QStringLiteral("Statement stopped after 1 s"))) << w->lblSQLResult->text().toStdString();
    EXPECT_EQ(logLines(QStringLiteral("Statement stopped after 1 s")).size(), 1);
    // A stopped statement keeps its text in the line.
    EXPECT_EQ(w->cbCommand->currentText(), endless);

    // A long result shows its first rows and says there are more.
    enter(*w, QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n) select x from n"));
    // Rows stop at 10000. x starts at 1, so row index 9999 holds 10000.
    EXPECT_EQ(w->ADOQuery->rowCount(), 10000);
    EXPECT_EQ(w->ADOQuery->index(9999, 0).data().toString(), QStringLiteral("10000"));
    EXPECT_EQ(w->lblSQLResult->text(), QStringLiteral("The first 10000 rows (the statement has more)"));

    // A transaction opened on the page is not left open for the program's own writes to join.
    enter(*w, QStringLiteral("begin"));
    // "begin" on the page is rolled back at once, so the helper's write below commits and is seen:
    // 1 session.
    EXPECT_TRUE(w->lblSQLResult->text().contains(QStringLiteral("rolled back")));
    EXPECT_EQ(sessionWrittenAndSeenElsewhere(), 1);
}

// The catalogue read by a connection of its own, as another program (or the next start) sees it.
class SecondConnection {
public:
    explicit SecondConnection(const QString &file) {
        // The local handle is dropped when the constructor ends. The named connection stays
        // registered for value() and schemaProblem().
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("second"));
        OpenCatalogueConnection(db, file);
    }
    ~SecondConnection() {
        // database(name, false) looks the connection up without opening it. The temporary handle
        // is gone by the end of this statement, before removeDatabase.
        QSqlDatabase::database(QStringLiteral("second"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("second"));
    }
    QString value(const QString &sql) const {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("second")));
        // Returns the first column of the first row. If the query fails or has no row it returns
        // "<error: ...>", so a failed check shows the reason in the expectation's message.
        return q.exec(sql) && q.next() ? q.value(0).toString() : QStringLiteral("<error: %1>").arg(q.lastError().text());
    }
    QString schemaProblem() const {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("second"));
        // An empty string means the catalogue's structure passed the check, as the test expects
        // after all rows.
        return CatalogueSchemaProblem(db);
    }
};

// Every kind of typed statement, on the page: what it says, what the log says, what the question
// was, and the catalogue as a second connection reads it afterwards. The catalogue's structure is
// the program's: a statement that would change it is refused, and the catalogue still opens.
TEST_F(ConsoleTest, TypedStatementsKeepTheCatalogueWhole) {
    // Three keywords and one session: the starting counts 3 and 1 the checks below compare with.
    m_cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('sky'), ('sea'), ('cloud')"));
    m_cat.stockDB().NewSession(QStringLiteral("Alps"));
    auto w = openConsole(2);
    // Shared middle of every refusal that names a part of the catalogue's structure.
    const QString refused = QStringLiteral("is part of the catalogue's own structure: the SQL page does not ");
    // Rows run in order and see earlier rows' effects. After the confirmed delete only 'sky' is
    // left, so every later check counts 1 keyword.
    const struct {
        const char *sql;
        TMsgDlgBtn answer;     // None: no question is asked
        const char *question;  // what the question says it changes
        const char *page;      // the page's line starts with this
        const char *log;       // a log line contains this
        const char *check;     // a statement for the second connection ...
        const char *expected;  // ... and its answer
    } rows[] = {
        {"DROP TABLE KEYWORDS", TMsgDlgBtn::None, "", "KEYWORDS is part", "drop it, KalvoStock needs it as it is. (ETypedStatementRefused)",
         "select count(*) from KEYWORDS", "3"},
        {"drop index keywords_keyword", TMsgDlgBtn::None, "", "KEYWORDS_KEYWORD is part", "(ETypedStatementRefused)",
         "select count(*) from sqlite_master where name = 'KEYWORDS_KEYWORD'", "1"},
        {"alter table SESSIONS rename to OLD_SESSIONS", TMsgDlgBtn::None, "", "SESSIONS is part",
         "does not rename or alter it", "select count(*) from SESSIONS", "1"},
        {"alter table IMAGES add column NOTE text", TMsgDlgBtn::None, "", "IMAGES is part", "(ETypedStatementRefused)",
         "select count(*) from pragma_table_info('IMAGES') where name = 'NOTE'", "0"},
        {"create trigger T after insert on IMAGE_KEYWORD begin delete from KEYWORDS; end", TMsgDlgBtn::None, "",
         "IMAGE_KEYWORD is part", "add indexes or triggers to it", "select count(*) from sqlite_master where type = 'trigger'", "0"},
        {"pragma user_version = 7", TMsgDlgBtn::None, "", "PRAGMA user_version is part", "(ETypedStatementRefused)",
         "pragma user_version", "3"},
        {"update CATALOGUE_INFO set VALUE = '9' where NAME = 'version'", TMsgDlgBtn::None, "", "CATALOGUE_INFO is part",
         "does not write to it", "select VALUE from CATALOGUE_INFO where NAME = 'version'", "3"},
        {"delete from KEYWORDS where KEYWORD = 'sky'; drop table KEYWORDS", TMsgDlgBtn::None, "",
         "The SQL page runs one statement at a time.", "(ETypedStatementRefused)", "select count(*) from KEYWORDS", "3"},
        {"delete from KEYWORDS where KEYWORD <> 'sky'", TMsgDlgBtn::No, "This statement changes the catalogue: 2 rows of KEYWORDS. Run it?",
         "", "SQL statement not run: delete from KEYWORDS where KEYWORD <> 'sky'", "select count(*) from KEYWORDS", "3"},
        {"delete from KEYWORDS where KEYWORD <> 'sky'", TMsgDlgBtn::Yes, "This statement changes the catalogue: 2 rows of KEYWORDS. Run it?",
         "2 rows changed", "SQL statement run: delete from KEYWORDS where KEYWORD <> 'sky' (2 rows changed)",
         "select group_concat(KEYWORD) from KEYWORDS", "sky"},
        {"update KEYWORDS set KEYWORD = 'x' where 0", TMsgDlgBtn::None, "", "0 rows changed",
         "SQL statement run: update KEYWORDS set KEYWORD = 'x' where 0 (0 rows changed)", "select count(*) from KEYWORDS", "1"},
        {"create table SCRATCH (x)", TMsgDlgBtn::Yes, "This statement changes the catalogue: it creates SCRATCH. Run it?",
         "0 rows changed", "SQL statement run: create table SCRATCH (x) (0 rows changed)",
         "select count(*) from sqlite_master where name = 'SCRATCH'", "1"},
        {"drop table SCRATCH", TMsgDlgBtn::Yes, "This statement changes the catalogue: it drops SCRATCH. Run it?", "0 rows changed",
         "SQL statement run: drop table SCRATCH", "select count(*) from sqlite_master where name = 'SCRATCH'", "0"},
        {"vacuum", TMsgDlgBtn::Yes, "This statement changes the catalogue: it rebuilds the whole catalogue file (VACUUM). Run it?",
         "0 rows changed", "SQL statement run: vacuum", "select group_concat(KEYWORD) from KEYWORDS", "sky"},
        // Nothing else takes one of the catalogue's own names, not even for this connection.
        {"CREATE TABLE temp.KEYWORDS(x)", TMsgDlgBtn::None, "",
         "KEYWORDS is the name of part of the catalogue's own structure: the SQL page does not create anything else "
         "of that name, which would hide KalvoStock's own KEYWORDS.",
         "(ETypedStatementRefused)", "select count(*) from KEYWORDS", "1"},
        {"begin", TMsgDlgBtn::None, "", "A transaction cannot stay open from the SQL page: it was rolled back",
         "(EDatabaseError)", "select count(*) from KEYWORDS", "1"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sql);
        m_dialogs.Messages.clear();
        m_dialogs.Answers.clear();
        // An answer is queued only for rows that expect a question. Messages must then equal
        // exactly that question, or stay empty.
        if (r.answer != TMsgDlgBtn::None)
            m_dialogs.Answers << r.answer;
        // Log and dialogs are cleared per row, so each count covers the current statement only.
        m_log.Lines.clear();
        enter(*w, QString::fromUtf8(r.sql));
        EXPECT_EQ(m_dialogs.Messages, r.answer == TMsgDlgBtn::None ? QStringList() : QStringList{QString::fromUtf8(r.question)});
        EXPECT_TRUE(w->lblSQLResult->text().startsWith(QString::fromUtf8(r.page))) << qPrintable(w->lblSQLResult->text());
        // Rows whose page text starts "X is part" must also carry the shared refusal wording.
        if (QByteArray(r.page).contains(" is part")) {
            EXPECT_TRUE(w->lblSQLResult->text().contains(refused)) << qPrintable(w->lblSQLResult->text());
        }
        EXPECT_EQ(logLines(QString::fromUtf8(r.log)).size(), 1) << qPrintable(m_log.Lines.join(u'\n'));
        EXPECT_EQ(w->pcConsole->currentWidget(), w->tsSQL);
        EXPECT_FALSE(w->pnlStatus->isVisible());
        // A new connection per row reads the file as committed, so it cannot see anything the page
        // left uncommitted.
        const SecondConnection second(m_dir.file(QStringLiteral("KalvoStockPro.dat")));
        EXPECT_EQ(second.value(QString::fromUtf8(r.check)), QString::fromUtf8(r.expected));
    }
    // The catalogue is whole for the next start, and the window's own writes still work.
    const SecondConnection second(m_dir.file(QStringLiteral("KalvoStockPro.dat")));
    // After every row the schema check finds nothing wrong.
    EXPECT_EQ(second.schemaProblem(), QString());
    // Two sessions: Alps and the one the helper writes.
    EXPECT_EQ(sessionWrittenAndSeenElsewhere(), 2);
}

// The page runs only the pragmas that read, on its own connection. One that sets anything is
// refused by name before it runs: a limit of the whole program (the heap limits) would reach the
// program's own connection, and its listings and writes would fail until restart. Pragma functions
// that would set or write are refused as they run.
TEST_F(ConsoleTest, OnlyPragmasThatReadRunAndTheProgramGoesOnAfterTheOthers) {
    m_cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('sky')"));
    const int id = m_cat.stockDB().NewSession(QStringLiteral("Alps"));
    auto w = openConsole(2);
    // A negative argument reads the process-wide heap limits without changing them, giving a
    // baseline to compare after each refusal.
    const sqlite3_int64 hardLimit = sqlite3_hard_heap_limit64(-1), softLimit = sqlite3_soft_heap_limit64(-1);
    const struct {
        const char *sql;
        const char *named; // the pragma the refusal names
    } refused[] = {
        {"PRAGMA hard_heap_limit=300000", "hard_heap_limit"},
        {"pragma soft_heap_limit = 300000", "soft_heap_limit"},
        {"PRAGMA hard_heap_limit", "hard_heap_limit"},
        {"PRAGMA threads = 4", "threads"},
        {"PRAGMA temp_store_directory = '/tmp'", "temp_store_directory"},
        {"PRAGMA main.cache_size = 5", "cache_size"},
        {"PRAGMA wal_checkpoint(TRUNCATE)", "wal_checkpoint"},
        {"PRAGMA optimize", "optimize"},
        {"PRAGMA shrink_memory", "shrink_memory"},
        {"select * from pragma_optimize", "optimize"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.sql);
        m_log.Lines.clear();
        enter(*w, QString::fromUtf8(r.sql));
        EXPECT_TRUE(w->lblSQLResult->text().startsWith(
            QStringLiteral("PRAGMA %1 is not run from the SQL page").arg(QLatin1String(r.named))))
            << qPrintable(w->lblSQLResult->text());
        // Exactly one refusal log line per statement.
        EXPECT_EQ(logLines(QStringLiteral("(ETypedStatementRefused)")).size(), 1) << qPrintable(m_log.Lines.join(u'\n'));
        // The process-wide limits are unchanged after each refused statement.
        EXPECT_EQ(sqlite3_hard_heap_limit64(-1), hardLimit);
        EXPECT_EQ(sqlite3_soft_heap_limit64(-1), softLimit);
    }
    // Reading pragmas, and the pragma functions that read, still run.
    const struct {
        const char *sql;
        const char *first; // the first row's first column
    } reads[] = {
        {"PRAGMA integrity_check", "ok"},
        {"pragma table_info(KEYWORDS)", "0"},
        {"PRAGMA user_version", "3"},
        {"PRAGMA cache_size", nullptr},
        {"select count(*) from pragma_index_list('KEYWORDS')", "1"},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.sql);
        enter(*w, QString::fromUtf8(r.sql));
        // A read shows its row count, "1 row" or "N rows".
        EXPECT_TRUE(w->lblSQLResult->text().endsWith(QStringLiteral("row")) ||
                    w->lblSQLResult->text().endsWith(QStringLiteral("rows")))
            << qPrintable(w->lblSQLResult->text());
        if (r.first) {
            EXPECT_EQ(w->ADOQuery->index(0, 0).data().toString(), QString::fromUtf8(r.first));
        }
    }
    // The program's own listings and writes go on.
    w->RefillSessions();
    ASSERT_EQ(w->lvSessions->topLevelItemCount(), 1);
    EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(0), QStringLiteral("Alps"));
    EXPECT_EQ(m_cat.stockDB().GetSessionImageCount(id), 0);
    // Two sessions: Alps and the one the helper writes.
    EXPECT_EQ(sessionWrittenAndSeenElsewhere(), 2);
}

// VACUUM INTO leaves the catalogue as it is and writes a copy: the question names that file.
TEST_F(ConsoleTest, VacuumIntoNamesTheFileItWritesAndLeavesTheCatalogue) {
    m_cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('sky')"));
    auto w = openConsole(2);
    const QString copy = m_dir.file(QStringLiteral("copy of the catalogue.dat"));
    // Yes is queued so the copy is actually written.
    m_dialogs.Answers << TMsgDlgBtn::Yes;
    enter(*w, QStringLiteral("VACUUM INTO '%1'").arg(copy));
    EXPECT_EQ(m_dialogs.Messages,
              QStringList{QStringLiteral("This statement does not change the catalogue: it writes a copy of it to the "
                                         "file %1 (VACUUM INTO). Run it?")
                              .arg(copy)});
    // On failure the page text is printed to show why.
    ASSERT_TRUE(QFile::exists(copy)) << qPrintable(w->lblSQLResult->text());
    EXPECT_EQ(w->lblSQLResult->text(), QStringLiteral("0 rows changed"));
    // The copy opens as a catalogue of its own and holds the keyword.
    const SecondConnection second(copy);
    EXPECT_EQ(second.value(QStringLiteral("select KEYWORD from KEYWORDS")), QStringLiteral("sky"));
    // The original still has its single keyword.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from KEYWORDS")).toInt(), 1);
}

// A write the page runs shows in the lists at once; the keywords the program remembers follow it.
TEST_F(ConsoleTest, AWriteShowsInTheListsItTouched) {
    const int id = m_cat.stockDB().NewSession(QStringLiteral("Alps"));
    m_cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values ('M1', 'a.jpg', '/a.jpg', 1)"));
    // Links image M1 to 'sky' through the program's own write.
    m_cat.stockDB().AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("sky")});
    auto w = openConsole(2);
    // The session list is already filled when the window opens.
    ASSERT_EQ(w->lvSessions->topLevelItemCount(), 1);
    enter(*w, QStringLiteral("update SESSIONS set SESSION_NAME = 'Dolomites' where id = %1").arg(id));
    // The rename shows without any explicit refill: the page updates the list after a write.
    EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(0), QStringLiteral("Dolomites"));
    enter(*w, QStringLiteral("update KEYWORDS set KEYWORD = 'cloud' where KEYWORD = 'sky'"));
    QStringList filter;
    for (int i = 0; i < w->clbKeyFilter->count(); ++i)
        filter << w->clbKeyFilter->item(i)->text();
    // The keyword filter now lists only the renamed keyword.
    EXPECT_EQ(filter, QStringList{QStringLiteral("cloud")});
    // The program's own write after it links the keyword by its row, not by what it remembered.
    m_cat.stockDB().AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("sky")});
    // Expects the old link, now shown as 'cloud', plus a new 'sky' keyword row with its own link.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(K.KEYWORD) from IMAGE_KEYWORD IK join KEYWORDS K"
                                          " on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = 'M1' order by K.KEYWORD"))
                  .toString(),
              QStringLiteral("cloud,sky"));
}

// A long statement runs off the window's thread: the page says it runs, the window goes on, and
// Cancel stops it at once.
TEST_F(ConsoleTest, ALongStatementRunsWhileTheWindowGoesOnAndCancelStopsIt) {
    auto w = openConsole(2);
    QString shown;
    bool statusShown = false, othersDisabled = false;
    int ticks = 0;
    QTimer tick;
    // Counts 50 ms ticks of a timer on the window's thread.
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    QElapsedTimer sinceCancel;
    // At 700 ms, while the statement runs, records the label, the status panel and the action
    // state, then clicks Cancel.
    QTimer::singleShot(700, w.get(), [&] {
        shown = w->lblSQLResult->text();
        statusShown = w->pnlStatus->isVisible();
        othersDisabled = !w->actNewSession->isEnabled();
        sinceCancel.start();
        QTest::mouseClick(w->btnCancel, Qt::LeftButton);
    });
    const QString endless =
        QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n");
    enter(*w, endless);
    ASSERT_TRUE(sinceCancel.isValid());
    // The statement stops within 2 s of the click.
    EXPECT_LT(sinceCancel.elapsed(), 2000);
    // About 14 ticks fit in 700 ms. At least 8 shows the event loop kept running during the
    // statement.
    EXPECT_GE(ticks, 8); // the window's timers ran while the statement did
    EXPECT_EQ(shown, QStringLiteral("Running the statement... (Cancel stops it)"));
    EXPECT_TRUE(statusShown);
    EXPECT_TRUE(othersDisabled);
    // Cancel gets its own wording, distinct from the time-limit message.
    EXPECT_TRUE(w->lblSQLResult->text().startsWith(QStringLiteral("Statement stopped (Cancel)"))) << qPrintable(w->lblSQLResult->text());
    EXPECT_EQ(logLines(QStringLiteral("Statement stopped (Cancel)")).size(), 1);
    // A cancelled statement keeps its text in the line.
    EXPECT_EQ(w->cbCommand->currentText(), endless);
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_TRUE(w->actNewSession->isEnabled());
}

TEST_F(ConsoleTest, LogPageShowsTheLogAsItWasOnEntry) {
    auto w = openConsole(0);
    // Added before the log page is entered, so the page shows it.
    AppLog->Add(QStringLiteral("first marker"));
    w->pcConsole->setCurrentWidget(w->tsLog);
    EXPECT_TRUE(w->LogMemo->toPlainText().contains(QStringLiteral("first marker")));
    AppLog->Add(QStringLiteral("second marker"));
    // Added while the page is open: the page keeps the copy it took on entry.
    EXPECT_FALSE(w->LogMemo->toPlainText().contains(QStringLiteral("second marker")));
    w->pcConsole->setCurrentWidget(w->tsOutput);
    // Leaving the page and entering it again takes a fresh copy, which now includes the second
    // line.
    w->pcConsole->setCurrentWidget(w->tsLog);
    EXPECT_TRUE(w->LogMemo->toPlainText().contains(QStringLiteral("second marker")));
}

} // namespace
