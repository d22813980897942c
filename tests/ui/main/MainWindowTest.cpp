// The main window's shell: layout restore and save, language choice, copyright list, grid
// headers, shortcuts, page handlers and captions.
#include "CommandGuard.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "Language.h"
#include "Main.h"
#include "MainSessionTargets.h"
#include "MainWindowFixture.h"
#include "SecretStore.h"
#include "SharedHelpers.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "WebBrowser.h"
#include "uDM.h"
#include "uImages.h"
#include "uLog.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QTextBrowser>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Adds to the shared fixture only a reader for the stored window layout. Every test builds its
// window through the fixture, so each starts in a fresh program folder with no ini file unless it
// writes one first.
class MainWindowTest : public MainWindowFixture {
protected:
    // The fields follow the MainWindow section's keys State, Left, Top, Width, Height, LeftPanel
    // and RightPanel in that order, so the brace list in storedLayout fills them by position.
    struct Layout { int state, left, top, width, height, leftPanel, rightPanel; };
    // Each key is read through iniInt, so a key the close did not write comes back as -999 instead
    // of failing. A test that sees -999 knows nothing was stored there.
    Layout storedLayout() const {
        const QString s = QStringLiteral("MainWindow");
        return {iniInt(s, QStringLiteral("State")), iniInt(s, QStringLiteral("Left")), iniInt(s, QStringLiteral("Top")),
                iniInt(s, QStringLiteral("Width")), iniInt(s, QStringLiteral("Height")),
                iniInt(s, QStringLiteral("LeftPanel")), iniInt(s, QStringLiteral("RightPanel"))};
    }
};


// With no ini file the window must open at 50,50, sized 1150 by 778, with panels 257 and 314 wide.
// The quick guide page and the session ribbon tab are in front and the status panel is hidden.
TEST_F(MainWindowTest, FirstRunOpensAtDefaultsWithQuickGuideAndCloseWritesSettings) {
    ASSERT_FALSE(QFile::exists(iniPath()));
    auto w = openWindow();
    EXPECT_EQ(w->geometry(), QRect(50, 50, 1150, 778));
    EXPECT_EQ(w->pcLeft->width(), 257);
    EXPECT_EQ(w->pcRight->width(), 314);
    // Every page caption of the left panel shows at that width, none behind scroll arrows.
    const QTabBar *leftTabs = w->pcLeft->tabBar();
    // The last tab's right edge inside the bar, and the bar's preferred width inside the panel,
    // together show that no caption is cut off or needs scrolling at 257 pixels.
    EXPECT_LE(leftTabs->tabRect(leftTabs->count() - 1).right(), leftTabs->width());
    EXPECT_LE(leftTabs->sizeHint().width(), w->pcLeft->width());
    EXPECT_EQ(w->pc->currentWidget(), w->tsGuide);
    EXPECT_EQ(w->Ribbon1->currentWidget(), w->rtSession);
    EXPECT_FALSE(w->pnlStatus->isVisible());
    // Creation makes the data folders.
    for (const char *folder : {"Data", "Data/IDB", "Data/MD5", "Data/Log"})
        EXPECT_TRUE(QDir(m_dir.file(QString::fromLatin1(folder))).exists()) << folder;
    // DataDir is the Data folder beside the program. AppDataDir lies under XDG_DATA_HOME, which
    // SetUp points at a temporary folder, so its exact path is known.
    EXPECT_EQ(DataDir, m_dir.file(QStringLiteral("Data")));
    EXPECT_EQ(AppDataDir, m_xdg.path() + QStringLiteral("/KalvoStock"));
    EXPECT_TRUE(QDir(AppDataDir).exists());
    EXPECT_TRUE(w->GuideBrowser->source().toLocalFile().endsWith(QStringLiteral("Language/English/Help/index.html")));

    // The close writes State 1 for a normal window (a maximised one stores 2, see below), the
    // bounds and panel widths it opened with, and the language SetUp loaded.
    w->close();
    const Layout l = storedLayout();
    EXPECT_EQ(l.state, 1);
    EXPECT_EQ(QRect(l.left, l.top, l.width, l.height), QRect(50, 50, 1150, 778));
    EXPECT_EQ(l.leftPanel, 257);
    EXPECT_EQ(l.rightPanel, 314);
    EXPECT_EQ(iniString(QStringLiteral("Language"), QStringLiteral("Directory")), LanguageDir);
    EXPECT_EQ(iniString(QStringLiteral("Language"), QStringLiteral("File")), QStringLiteral("KalvoStock.lng"));
}

// Only the expected step lines are taken from the log, in the order they came. Other lines between
// them do no harm, but a step that is absent, repeated or out of order fails the comparison.
TEST_F(MainWindowTest, CreationLogsItsStepsInOrder) {
    auto w = makeWindow();
    const QStringList expected = {
        QStringLiteral("Creating database object"), QStringLiteral("Updating sessions"),
        QStringLiteral("Setting pathes"), QStringLiteral("Update agency list..."),
        QStringLiteral("Updating status combos"), QStringLiteral("Update lists"), QStringLiteral("Load options"),
        QStringLiteral("Load agencies"), QStringLiteral("Load help page"), QStringLiteral("Statistics status bar"),
        QStringLiteral("Create folders"), QStringLiteral("Load language"), QStringLiteral("Set layout")};
    QStringList steps;
    for (const QString &line : std::as_const(m_log.Lines))
        if (expected.contains(line))
            steps << line;
    EXPECT_EQ(steps, expected);
}

// A creation that stops half-way says why, so the program can end with that message instead of
// showing a half-built window; a whole one has nothing to say.
TEST_F(MainWindowTest, CreationThatStopsHalfWaySaysWhy) {
    // A window built on the working catalogue reports an empty failure text.
    EXPECT_TRUE(makeWindow()->CreationFailure().isEmpty());
    // A TStockDBPro on a default QSqlDatabase has no open connection, so creation stops part-way.
    // The global is pointed back at the test catalogue right after construction, before the checks
    // and TearDown run.
    TStockDBPro closed{QSqlDatabase(), std::make_shared<TMemorySecretStore>()};
    StockDBPro = &closed;
    const auto w = makeWindow();
    StockDBPro = &m_cat.stockDB();
    EXPECT_FALSE(w->CreationFailure().isEmpty());
    // The failure text appears in exactly one log line, so the reason is logged once and not
    // repeated.
    EXPECT_EQ(logLines(w->CreationFailure()).size(), 1);
}

// Any stored State counts as a later run, so the images page shows instead of the quick guide.
TEST_F(MainWindowTest, LaterRunShowsImagesPage) {
    writeIni("[MainWindow]\nState=1\n");
    auto w = openWindow();
    EXPECT_EQ(w->pc->currentWidget(), w->tsFiles);
}

// With State 2 the stored bounds are not applied to the maximised window, but the panel widths
// are. The close keeps State 2.
TEST_F(MainWindowTest, MaximisedStateIgnoresStoredBounds) {
    writeIni("[MainWindow]\nState=2\nLeft=300\nTop=200\nWidth=600\nHeight=400\nLeftPanel=220\nRightPanel=300\n");
    auto w = openWindow();
    EXPECT_TRUE(w->isMaximized());
    EXPECT_NE(w->geometry(), QRect(300, 200, 600, 400));
    EXPECT_EQ(w->pcLeft->width(), 220);
    EXPECT_EQ(w->pcRight->width(), 300);
    w->close();
    EXPECT_EQ(storedLayout().state, 2);
}

// A plain minimise and a minimise on top of maximised must both save State 1 and the bounds the
// window had before, so the next run never starts minimised.
TEST_F(MainWindowTest, MinimisedWindowIsStoredAsNormal) {
    const struct {
        const char *name;
        Qt::WindowStates state;
    } cases[] = {{"minimised", Qt::WindowMinimized},
                 {"minimised from maximised", Qt::WindowMinimized | Qt::WindowMaximized}};
    // Each case rewrites the ini and opens a new window, so one case's close cannot feed the next.
    for (const auto &c : cases) {
        writeIni("[MainWindow]\nState=1\nLeft=70\nTop=60\nWidth=1000\nHeight=700\n");
        auto w = openWindow();
        w->setWindowState(c.state);
        // The short wait gives the window system time to apply the new state before the close
        // reads it.
        QTest::qWait(20);
        w->close();
        const Layout l = storedLayout();
        EXPECT_EQ(l.state, 1) << c.name;
        EXPECT_EQ(QRect(l.left, l.top, l.width, l.height), QRect(70, 60, 1000, 700)) << c.name;
    }
}

// Three open-and-close rounds must read back exactly what was written. Any offset added by frames
// or rounding would grow each round and fail on the second or third.
TEST_F(MainWindowTest, SaveThenLoadDoesNotDrift) {
    writeIni("[MainWindow]\nState=1\nLeft=120\nTop=80\nWidth=900\nHeight=600\nLeftPanel=200\nRightPanel=280\n");
    for (int run = 0; run < 3; ++run) {
        auto w = openWindow();
        EXPECT_EQ(w->geometry(), QRect(120, 80, 900, 600)) << run;
        w->close();
        const Layout l = storedLayout();
        EXPECT_EQ(QRect(l.left, l.top, l.width, l.height), QRect(120, 80, 900, 600)) << run;
        EXPECT_EQ(l.leftPanel, 200) << run;
        EXPECT_EQ(l.rightPanel, 280) << run;
        EXPECT_EQ(l.state, 1) << run;
    }
}

// Stored panel widths count within [30, half the window]; a window counts when a piece of it lies
// on a screen, and is then made to fit that screen. Anything else takes its default, and what is
// saved is what was used.
TEST_F(MainWindowTest, LayoutOutOfRangeFallsBackToDefaultsAndIsSavedSo) {
    // The expected bounds of the off-screen cases come from the primary screen's available area,
    // because the window is fitted to that screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Worked cases. 30 and 450 are kept because 450 is exactly half of 900, while 29 and 451 fall
    // back to 257 and 314. With a width of 400, half is 200, so both defaults are cut to 200. A
    // window beyond the right edge returns to 50,50, and its right panel becomes 300, half of 600,
    // since 314 is more.
    const struct {
        const char *name;
        QByteArray ini;
        QRect bounds;
        int leftPanel, rightPanel;
    } cases[] = {
        {"at the bounds", "Left=0\nTop=0\nWidth=900\nHeight=600\nLeftPanel=30\nRightPanel=450\n",
         QRect(0, 0, 900, 600), 30, 450},
        {"just outside", "Left=60\nTop=70\nWidth=900\nHeight=600\nLeftPanel=29\nRightPanel=451\n",
         QRect(60, 70, 900, 600), 257, 314},
        {"defaults wider than half the window", "Width=400\nHeight=300\nLeftPanel=-1\nRightPanel=0\n",
         QRect(50, 50, 400, 300), 200, 200},
        {"partly on the screen", "Left=-1000\nTop=-700\nWidth=1150\nHeight=778\n",
         QRect(screen.topLeft(), QSize(1150, 778)), 257, 314},
        {"larger than the screen", "Left=50\nTop=50\nWidth=2147483647\nHeight=2147483647\n", screen, 257, 314},
        {"beyond the right edge", "Left=" + QByteArray::number(screen.right() + 1) + "\nTop=100\nWidth=600\nHeight=400\n",
         QRect(50, 50, 600, 400), 257, 300},
        {"far off", "Left=-2147483648\nTop=2147483647\nWidth=800\nHeight=600\n", QRect(50, 50, 800, 600), 257, 314},
    };
    // makeWindow does not show the window, so the geometry checked first must already be set
    // during construction.
    for (const auto &c : cases) {
        // State 1 is put in front of every case so that only the bounds and widths vary.
        writeIni("[MainWindow]\nState=1\n" + c.ini);
        auto w = makeWindow();
        EXPECT_EQ(w->geometry(), c.bounds) << c.name;
        w->close();
        const Layout l = storedLayout();
        EXPECT_EQ(QRect(l.left, l.top, l.width, l.height), c.bounds) << c.name;
        EXPECT_EQ(l.leftPanel, c.leftPanel) << c.name;
        EXPECT_EQ(l.rightPanel, c.rightPanel) << c.name;
    }
}

// Lists every folder under Language, not only those holding a .lng file (Czech has none) and never
// plain files such as notes.txt. They are sorted case-insensitively, which puts deutsch between
// Czech and English.
TEST_F(MainWindowTest, LanguageMenuListsFoldersByNameAndChoiceIsSavedOnlyAtClose) {
    QDir root(m_dir.file(QStringLiteral("Language")));
    root.mkpath(QStringLiteral("deutsch"));
    root.mkpath(QStringLiteral("Czech"));
    testfiles::writeAll(root.filePath(QStringLiteral("deutsch/KalvoStock.lng")),
                        "[Dialogs]\nRestart=Bitte neu starten!\n");
    testfiles::writeAll(root.filePath(QStringLiteral("notes.txt")), "not a language\n");
    writeIni("[MainWindow]\nState=1\n");
    const QByteArray before = testfiles::readAll(iniPath());

    auto w = openWindow();
    QStringList entries;
    for (QAction *a : w->mnuLanguage->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Czech"), QStringLiteral("deutsch"), QStringLiteral("English")}));

    // Index 1 is deutsch in the sorted menu, and its tooltip carries the folder's full path.
    QAction *deutsch = w->mnuLanguage->actions().at(1);
    EXPECT_EQ(deutsch->toolTip(), root.filePath(QStringLiteral("deutsch")));
    deutsch->trigger();
    // Triggering leaves the ini file byte for byte as it was; the choice is held until the close
    // writes it.
    EXPECT_EQ(testfiles::readAll(iniPath()), before);
    // The message comes in the language in force until the restart.
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("Restart application to apply changes!")});
    EXPECT_EQ(m_dialogs.Types, QList<TMsgDlgType>{TMsgDlgType::Warning});

    w->close();
    EXPECT_EQ(iniString(QStringLiteral("Language"), QStringLiteral("Directory")), root.filePath(QStringLiteral("deutsch")));
    EXPECT_EQ(iniString(QStringLiteral("Language"), QStringLiteral("File")), QStringLiteral("KalvoStock.lng"));
}

TEST_F(MainWindowTest, CopyrightListIsOfferedAndWrittenBackUnchanged) {
    const QByteArray notices = "\xC2\xA9 2024 Jane Doe\nAll rights reserved\nCC BY 4.0\n";
    const struct {
        const char *name;
        QByteArray copyrights;   // empty: no file
        QByteArray contacts;     // empty: no file
        QStringList items;
        QByteArray afterClose;
    } cases[] = {
        {"notices", notices, {}, {QStringLiteral("\u00A9 2024 Jane Doe"), QStringLiteral("All rights reserved"), QStringLiteral("CC BY 4.0")}, notices},
        {"contacts shown, notices kept", notices, "Jane Doe, jane@example.com\n",
         {QStringLiteral("Jane Doe, jane@example.com")}, notices},
        {"Windows-1252 file", "\xA9 Jane\n", {}, {QStringLiteral("\u00A9 Jane")}, "\xC2\xA9 Jane\n"},
        {"no file", {}, {}, {}, ""},
    };
    for (const auto &c : cases) {
        // Both files are removed at the start of each round, so a previous case's files cannot
        // leak into this one.
        const QString copyrights = m_dir.file(QStringLiteral("Data/Copyrights.dat"));
        const QString contacts = m_dir.file(QStringLiteral("Data/Contacts.dat"));
        QFile::remove(copyrights);
        QFile::remove(contacts);
        if (!c.copyrights.isEmpty())
            testfiles::writeAll(copyrights, c.copyrights);
        if (!c.contacts.isEmpty())
            testfiles::writeAll(contacts, c.contacts);

        auto w = openWindow();
        QStringList items;
        for (int i = 0; i < w->cbCopyright->count(); ++i)
            items << w->cbCopyright->itemText(i);
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_TRUE(w->cbCopyright->currentText().isEmpty()) << c.name;

        // Typing a notice for an image adds nothing to the list.
        w->cbCopyright->setFocus();
        // Return in an editable combo box would add the typed text as an entry by default. The
        // count staying at the case's item count shows that this text belongs to the image only.
        QTest::keyClicks(w->cbCopyright->lineEdit(), QStringLiteral("(c) Someone Else"));
        QTest::keyClick(w->cbCopyright->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(w->cbCopyright->count(), c.items.size()) << c.name;

        w->close();
        EXPECT_EQ(testfiles::readAll(copyrights), c.afterClose) << c.name;
    }
}

// The file is made write-only. If it can still be opened, as when running with rights that read
// any file, the test cannot show anything and is skipped.
TEST_F(MainWindowTest, UnreadableCopyrightListIsNotOverwritten) {
    const QString copyrights = m_dir.file(QStringLiteral("Data/Copyrights.dat"));
    testfiles::writeAll(copyrights, "\xC2\xA9 Jane\n");
    QFile::setPermissions(copyrights, QFileDevice::WriteOwner);
    if (QFile(copyrights).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    auto w = openWindow();
    // An unreadable file gives an empty list. The close must not write that empty list over it, so
    // read rights are restored only to compare the bytes afterwards.
    EXPECT_EQ(w->cbCopyright->count(), 0);
    w->close();
    QFile::setPermissions(copyrights, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(testfiles::readAll(copyrights), QByteArray("\xC2\xA9 Jane\n"));
}

// Stock grid columns 0 to 2 and sales grid columns 1 to 4 take their headers from the Dialogs
// section. Keys that are absent fall back to English, so Earnings and Views stay English in the
// second case, while the UTF-8 a-umlaut is decoded.
TEST_F(MainWindowTest, GridHeadersComeFromLanguageFileOrDefaults) {
    const struct {
        const char *name;
        QByteArray dialogs;
        QStringList stock, sales;
    } cases[] = {
        {"keys missing", "[Dialogs]\n",
         {QStringLiteral("Stock Name"), QStringLiteral("Image State"), QStringLiteral("Comment")},
         {QStringLiteral("Downloads"), QStringLiteral("Earnings"), QStringLiteral("Views"), QStringLiteral("Rating")}},
        {"keys present", "[Dialogs]\nStockName=Agentur\nImgState=Status\nComment=Notiz\nDownloads=Verk\xC3\xA4ufe\nRating=Wertung\n",
         {QStringLiteral("Agentur"), QStringLiteral("Status"), QStringLiteral("Notiz")},
         {QStringLiteral("Verk\u00E4ufe"), QStringLiteral("Earnings"), QStringLiteral("Views"), QStringLiteral("Wertung")}},
    };
    for (const auto &c : cases) {
        // The English language file is overwritten and then loaded again, because the window takes
        // its texts from what the localizer last loaded.
        testfiles::writeAll(m_dir.file(QStringLiteral("Language/English/KalvoStock.lng")), c.dialogs);
        TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
        auto w = makeWindow();
        QStringList stock, sales;
        for (int i = 0; i < 3; ++i)
            stock << w->StockGrid->horizontalHeaderItem(i)->text();
        for (int i = 1; i < 5; ++i)
            sales << w->SalesGrid->horizontalHeaderItem(i)->text();
        EXPECT_EQ(stock, c.stock) << c.name;
        EXPECT_EQ(sales, c.sales) << c.name;
    }
}

// Focus is put on the thumbnail view before each key press. The copy count must rise by exactly
// one per ribbon tab, which shows that the shortcut does not depend on which tab is in front.
TEST_F(MainWindowTest, ShortcutReachesItsActionFromEveryRibbonTab) {
    auto w = openWindow();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QSignalSpy copy(w->actCopyMetadata, &QAction::triggered);
    QSignalSpy paste(w->actPasteMetadata, &QAction::triggered);
    for (int tab = 0; tab < w->Ribbon1->count(); ++tab) {
        w->Ribbon1->setCurrentIndex(tab);
        w->Easy->setFocus();
        QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(copy.count(), tab + 1) << "tab " << tab;
    }
    QTest::keyClick(w.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(paste.count(), 1);
    // The handler ran each time.
    EXPECT_EQ(m_log.Lines.count(QStringLiteral("Copy metadata...")), w->Ribbon1->count());
}

// The Agencies page brings the agency ribbon tab and the filter panel. The Sessions page brings
// the session tab, hides the filter and resets LastSessionID from 4 to -1.
TEST_F(MainWindowTest, PageChangesBringTheirRibbonTabAndFilterPanel) {
    writeIni("[MainWindow]\nState=1\n");
    auto w = openWindow();
    w->pcLeft->setCurrentWidget(w->tsAgencies);
    EXPECT_EQ(w->Ribbon1->currentWidget(), w->rtAgency);
    EXPECT_TRUE(w->pnlFilter->isVisible());

    LastSessionID = 4;
    w->pcLeft->setCurrentWidget(w->tsSessions);
    EXPECT_EQ(w->Ribbon1->currentWidget(), w->rtSession);
    EXPECT_FALSE(w->pnlFilter->isVisible());
    EXPECT_EQ(LastSessionID, -1);

    w->pcRight->setCurrentWidget(w->tsMetadata);
    EXPECT_EQ(w->Ribbon1->currentWidget(), w->rtMetadata);

    // The Info page is brought to front and the window widened, with a short wait, so the grid's
    // columns are laid out again before they are measured.
    w->pcRight->setCurrentWidget(w->tsInfo);
    w->resize(1300, 800);
    QTest::qWait(20);
    // The state column fits the longest state name; the comment takes the rest.
    EXPECT_EQ(w->StockGrid->columnWidth(0), 100);
    EXPECT_GE(w->StockGrid->columnWidth(1),
              w->StockGrid->fontMetrics().horizontalAdvance(QStringLiteral("Ready to upload")));
    // Column 2 takes what is left of the grid's width after 108 and column 1. For example, a
    // 300-pixel grid with column 1 at 110 gives 300 - 108 - 110 = 82.
    EXPECT_EQ(w->StockGrid->columnWidth(2), w->StockGrid->width() - 108 - w->StockGrid->columnWidth(1));
}

// StartProgress(10) shows the panel with maximum 10, and three IncProgress calls give value 3 and
// a counter starting "3 (". Stop hides the panel, resets the bar to maximum 1 and value 0, clears
// CancelRequested and leaves no override cursor.
TEST_F(MainWindowTest, ProgressDrivesTheStatusPanelAndCancelSetsTheFlag) {
    auto w = openWindow();
    StartProgress(10);
    EXPECT_TRUE(w->pnlStatus->isVisible());
    EXPECT_EQ(w->ProgressBar->maximum(), 10);
    for (int i = 0; i < 3; ++i)
        IncProgress();
    EXPECT_EQ(w->ProgressBar->value(), 3);
    EXPECT_TRUE(w->lblCounter->text().startsWith(QStringLiteral("3 ("))) << w->lblCounter->text().toStdString();

    QTest::mouseClick(w->btnCancel, Qt::LeftButton);
    EXPECT_TRUE(CancelRequested);

    Stop();
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_EQ(w->ProgressBar->maximum(), 1);
    EXPECT_EQ(w->ProgressBar->value(), 0);
    EXPECT_FALSE(CancelRequested);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Inside GuardCommand, ProcessMessages lets queued events run while the commands stay disabled and
// only the cancel button stays enabled. Afterwards each action gets back the state it had before,
// so one disabled beforehand stays disabled.
TEST_F(MainWindowTest, CommandsAreDisabledWhileALongCommandLetsEventsThrough) {
    auto w = openWindow();
    w->actNewSession->setEnabled(true);
    w->actHideAgency->setEnabled(false);
    bool disabledInside = false, cancelInside = false;
    GuardCommand(w.get(), [&] {
        StartProgress(1);
        ProcessMessages();
        disabledInside = !w->actNewSession->isEnabled() && !w->actCopyMetadata->isEnabled();
        cancelInside = w->btnCancel->isEnabled();
        Stop();
    });
    EXPECT_TRUE(disabledInside);
    EXPECT_TRUE(cancelInside);
    EXPECT_TRUE(w->actNewSession->isEnabled());
    // An action disabled before keeps its state.
    EXPECT_FALSE(w->actHideAgency->isEnabled());
}

// Closing the window while a long command lets events through (an endless statement typed on the
// console) saves the layout and the open session as any close does, and stops the command.
TEST_F(MainWindowTest, ClosingDuringALongCommandSavesTheSettingsAndStopsTheCommand) {
    // A session is created and chosen so the close has one to store. The statement typed next
    // never ends on its own, so the Return press blocks until the close stops it.
    writeIni("[MainWindow]\nState=1\nLeft=90\nTop=70\nWidth=1000\nHeight=700\n");
    const int id = m_cat.stockDB().NewSession(QStringLiteral("Alps"));
    auto w = openWindow();
    w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(0));
    w->actConsole->trigger();
    w->cbTools->setCurrentIndex(2);
    bool runningAtClose = false;
    // After 500 ms the timer checks that the command still runs, then closes the window from
    // inside it. The elapsed time under ten seconds shows the close ended the statement instead of
    // waiting for it.
    QTimer::singleShot(500, w.get(), [&] {
        runningAtClose = IsCommandRunning();
        w->close();
    });
    QElapsedTimer clock;
    clock.start();
    QTest::keyClicks(w->cbCommand->lineEdit(),
                     QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n"));
    QTest::keyClick(w->cbCommand, Qt::Key_Return);
    EXPECT_TRUE(runningAtClose);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(w->lblSQLResult->text().startsWith(QStringLiteral("Statement stopped (Cancel)")))
        << qPrintable(w->lblSQLResult->text());
    // The close logs its reason exactly once, and still stores the session id and the bounds it
    // would store on any close.
    EXPECT_EQ(logLines(QStringLiteral("Window closed while a command runs: the command is stopped")).size(), 1);
    EXPECT_EQ(iniInt(QStringLiteral("MainWindow"), QStringLiteral("Session")), id);
    const Layout l = storedLayout();
    EXPECT_EQ(QRect(l.left, l.top, l.width, l.height), QRect(90, 70, 1000, 700));
}

// The older session is dated two days back, so the expected order follows the creation date and
// not the order of insertion.
TEST_F(MainWindowTest, SessionListsAreFilledNewestFirst) {
    const int older = m_cat.stockDB().NewSession(QStringLiteral("Older"));
    const int newer = m_cat.stockDB().NewSession(QStringLiteral("Newer"));
    m_cat.exec(QStringLiteral("update SESSIONS set CREATION_DATE = ? where id = ?"),
               {DateTimeToSql(QDateTime::currentDateTime().addDays(-2)), older});
    auto w = makeWindow();
    // Both session lists must hold the same two rows, newest first, and a fresh session's second
    // column reads 0. SessionOf recovers the newer session's id from its row.
    for (QTreeWidget *list : {w->lvSessions, w->lvSessions2}) {
        ASSERT_EQ(list->topLevelItemCount(), 2) << list->objectName().toStdString();
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Newer"));
        EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Older"));
        EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("0"));
        TSession session;
        ASSERT_TRUE(TSessionListWidget::SessionOf(list->topLevelItem(0), session));
        EXPECT_EQ(session.id, newer);
    }
    ASSERT_EQ(w->cbSessions->count(), 2);
    // The sessions combo box also puts the newest first, with the CSession kept as item data.
    EXPECT_EQ(w->cbSessions->itemData(0).value<CSession>().id, newer);
}

// The expected rows are taken from the catalogue's own list of enabled agencies, so the test
// neither assumes an order nor assumes the catalogue held no agencies before these three were
// added.
TEST_F(MainWindowTest, AgencyGridsHoldTheEnabledAgencies) {
    TStock stock;
    stock.ENABLED = true;
    stock.STOCKNAME = QStringLiteral("Zeta Images");
    m_cat.stockDB().AddStockBasic(stock);
    stock.STOCKNAME = QStringLiteral("Alpha Pictures");
    m_cat.stockDB().AddStockBasic(stock);
    stock.ENABLED = false;
    stock.STOCKNAME = QStringLiteral("Hidden Agency");
    m_cat.stockDB().AddStockBasic(stock);
    TStockList enabled;
    m_cat.stockDB().GetStockList(true, enabled);

    auto w = makeWindow();
    ASSERT_EQ(w->Agencies.size(), enabled.size());
    ASSERT_EQ(w->StockGrid->rowCount(), int(enabled.size()));
    ASSERT_EQ(w->SalesGrid->rowCount(), int(enabled.size()));
    QStringList names;
    for (int i = 0; i < w->StockGrid->rowCount(); ++i) {
        EXPECT_EQ(w->StockGrid->item(i, 0)->text(), enabled[size_t(i)].STOCKNAME);
        EXPECT_EQ(w->SalesGrid->item(i, 0)->text(), enabled[size_t(i)].STOCKNAME);
        names << w->StockGrid->item(i, 0)->text();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("Zeta Images")));
    EXPECT_TRUE(names.contains(QStringLiteral("Alpha Pictures")));
    EXPECT_FALSE(names.contains(QStringLiteral("Hidden Agency")));
}

// An absent FTPThreads, or a value of 0 or below, gives 3. AlternativeMeta is set to the opposite
// of the expected value first, so it passes only if the window actually reads it.
TEST_F(MainWindowTest, OptionsAreReadWithTheirDefaults) {
    const struct {
        QByteArray ini;
        bool alternativeMeta;
        int ftpThreads;
    } cases[] = {{"", false, 3},
                 {"[Options]\nAlternativeMeta=1\nFTPThreads=5\n", true, 5},
                 {"[Options]\nFTPThreads=0\n", false, 3},
                 {"[Options]\nFTPThreads=-2\n", false, 3}};
    for (const auto &c : cases) {
        QFile::remove(iniPath());
        if (!c.ini.isEmpty())
            writeIni(c.ini);
        AlternativeMeta = !c.alternativeMeta;
        auto w = makeWindow();
        EXPECT_EQ(AlternativeMeta, c.alternativeMeta) << c.ini.constData();
        EXPECT_EQ(w->ReadFTPThreads(), c.ftpThreads) << c.ini.constData();
    }
    // AlternativeMeta is a global, so it is set back for the tests that follow.
    AlternativeMeta = false;
}

// About shows one Information message naming the program and its version.
TEST_F(MainWindowTest, AboutNamesProductAndVersion) {
    auto w = makeWindow();
    w->actAbout->trigger();
    ASSERT_EQ(m_dialogs.Messages.size(), 1);
    EXPECT_EQ(m_dialogs.Types, QList<TMsgDlgType>{TMsgDlgType::Information});
    EXPECT_TRUE(m_dialogs.Messages[0].contains(QStringLiteral("Kalvo Stock")));
    EXPECT_TRUE(m_dialogs.Messages[0].contains(QStringLiteral("2.2.8")));
}

// The captions a window shows, by component name, as its code sets them.
QMap<QString, QString> captionsOf(TfrmMain &w) {
    QMap<QString, QString> captions;
    captions.insert(QStringLiteral("Caption"), w.windowTitle());
    for (QObject *o : w.findChildren<QObject *>()) {
        const QString name = o->objectName();
        if (name.isEmpty())
            continue;
        QString text;
        if (auto a = qobject_cast<QAction *>(o))
            text = a->text();
        else if (auto g = qobject_cast<QGroupBox *>(o))
            text = g->title();
        else if (auto m = qobject_cast<QMenu *>(o))
            text = m->title();
        else if (auto t = qobject_cast<QToolButton *>(o); t && t->defaultAction())
            continue;
        else if (auto b = qobject_cast<QAbstractButton *>(o))
            text = b->text();
        else if (auto l = qobject_cast<QLabel *>(o))
            text = l->text();
        if (!text.isEmpty())
            captions.insert(name + QStringLiteral(".Caption"), text);
    }
    // A page's caption is the text of its tab, so it is read from the tab widget and keyed by the
    // page widget's name.
    for (QTabWidget *tabs : {w.Ribbon1, w.pcLeft, w.pc, w.pcRight})
        for (int i = 0; i < tabs->count(); ++i)
            captions.insert(tabs->widget(i)->objectName() + QStringLiteral(".Caption"), tabs->tabText(i));
    return captions;
}

// Loading a file that does not exist from the temporary folder leaves the window with the captions
// set in its code. Every caption must then appear under TfrmMain in the shipped English file with
// the same text.
TEST_F(MainWindowTest, EnglishLanguageFileHoldsEveryCaption) {
    // The window built without a language file shows the captions of its code.
    TLocalizer::instance().LoadLanguage(m_xdg.path(), QStringLiteral("none.lng"));
    auto w = makeWindow();
    const TIniFile english(SourceDir() + QStringLiteral("/resources/Language/English/KalvoStock.lng"));
    QStringList missing;
    const auto captions = captionsOf(*w);
    for (auto it = captions.begin(); it != captions.end(); ++it)
        if (english.ReadString(QStringLiteral("TfrmMain"), it.key(), QString()) != it.value())
            missing << it.key() + QLatin1Char('=') + it.value();
    // Every mismatch is joined into the failure message, so one run shows them all.
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char('\n')).toStdString();
    // The Dialogs keys that the headers and the restart message use must be present in the shipped
    // file.
    for (const char *key : {"StockName", "ImgState", "Comment", "Downloads", "Earnings", "Views", "Rating", "Restart"})
        EXPECT_TRUE(english.ValueExists(QStringLiteral("Dialogs"), QString::fromLatin1(key))) << key;
}

// Keys in the language file reach an action, a group box, a tab page of pcLeft, a ribbon tab and a
// button, each by its component name.
TEST_F(MainWindowTest, CaptionsAreTranslatedByComponentName) {
    testfiles::writeAll(m_dir.file(QStringLiteral("Language/English/KalvoStock.lng")),
                        "[TfrmMain]\nactNewSession.Caption=Neue Sitzung\nrgSession.Caption=Sitzungen verwalten\n"
                        "tsSessions.Caption=Sitzungen\nrtMetadata.Caption=Metadaten\nbtnCancel.Caption=Abbrechen\n");
    TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
    auto w = makeWindow();
    // TranslateForm is called here, after construction, so the texts checked are the ones it sets.
    TLocalizer::instance().TranslateForm(w.get());
    EXPECT_EQ(w->actNewSession->text(), QStringLiteral("Neue Sitzung"));
    EXPECT_EQ(w->findChild<QGroupBox *>(QStringLiteral("rgSession"))->title(), QStringLiteral("Sitzungen verwalten"));
    EXPECT_EQ(w->pcLeft->tabText(0), QStringLiteral("Sitzungen"));
    EXPECT_EQ(w->Ribbon1->tabText(1), QStringLiteral("Metadaten"));
    EXPECT_EQ(w->btnCancel->text(), QStringLiteral("Abbrechen"));
    // Untranslated captions keep their English text.
    EXPECT_EQ(w->actDeleteSession->text(), QStringLiteral("Delete Session"));
}

} // namespace
