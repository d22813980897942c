// Sessions and folders in the main window: the session lists and commands, adding folders,
// files and drops, session keywords, the thumbnail rebuild and the folder tree's listings.
#include "ExifTool.h"
#include "FakeInputQuery.h"
#include "FileKeywords.h"
#include "MainSessionTargets.h"
#include "MainWindowFixture.h"

#include "PictureLabel.h"
#include "SharedHelpers.h"
#include "uImageView.h"
#include "uProcessors.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

namespace {

// Fixture over MainWindowFixture whose helpers build sessions and photos under m_dir, write
// catalogue rows through m_cat, and find session list items by session id rather than by row, so
// the tests still work after sorting or refilling changes the rows.
class SessionsTest : public MainWindowFixture {
protected:
    // The base SetUp runs first, then the two globals are reset so that one test's chosen session
    // or sort order does not carry into the next; the column-click test relies on this starting
    // order, in which both lists show the newest session first.
    void SetUp() override {
        MainWindowFixture::SetUp();
        writeIni("[MainWindow]\nState=1\n"); // not a first run: the Images page shows
        LastSessionID = -1;
        SessionSortOrder = -3;
    }

    // This only builds a path and creates nothing; jpeg() and the tests make the files they need.
    QString photo(const QString &relative) const { return m_dir.file(QStringLiteral("photos/") + relative); }
    // A small JPEG below "photos", its folders made; each gets its own colour, so its own digest.
    QString jpeg(const QString &relative) {
        // Creating the parent folders first lets nested paths such as "f/sub/c.jpg" or the
        // 240-character deep path in the drop test be written in one call.
        QDir().mkpath(QFileInfo(photo(relative)).absolutePath());
        // The path that makeJpeg returns is the one the tests later compare with IMAGES.FullName.
        return testfiles::makeJpeg(photo(relative), 32, 24, QColor::fromRgb(qHash(relative) & 0xffffff));
    }

    // NewSession stamps its own creation date, so it is overwritten here. The tests pass ISO
    // strings a month apart, which gives a fixed newest-first order, for example 2024-03 before
    // 2024-02 before 2024-01.
    int session(const QString &name, const QString &created) {
        const int id = m_cat.stockDB().NewSession(name);
        m_cat.exec(QStringLiteral("update SESSIONS set CREATION_DATE = ? where id = ?"), {created, id});
        return id;
    }
    // Catalogue rows for an image of a session whose file need not exist.
    void member(int sessionId, const QString &md5, const QString &name) {
        // "insert or ignore" lets one digest be linked to several sessions without the IMAGES row
        // failing on the second call. FullName points under "photos" even when no such file
        // exists, and FileSize is a fixed 1.
        m_cat.exec(QStringLiteral("insert or ignore into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 1)"),
                   {md5, name, photo(name)});
        // Each call adds one link row. members() counts these rows, so a test can see a session's
        // size without looking at the view.
        m_cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, ?)"), {md5, sessionId});
    }
    // This counts catalogue links only, so it can differ from what the view lists, for example
    // during a drop that is still queued.
    int members(int sessionId) const {
        return m_cat.scalar(QStringLiteral("select count(*) from IMAGE_SESSION where session_id = ?"), {sessionId}).toInt();
    }

    // Linear search over the top-level items. It returns nullptr when no item carries that id, for
    // example after the session was deleted. Callers that dereference the result assume the
    // session is listed.
    static QTreeWidgetItem *itemOf(QTreeWidget *list, int id) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            TSession s;
            if (TSessionListWidget::SessionOf(list->topLevelItem(i), s) && s.id == id)
                return list->topLevelItem(i);
        }
        return nullptr;
    }
    // An id is appended for every item, even when SessionOf fails, so the list's length always
    // equals the item count.
    static QList<int> order(QTreeWidget *list) {
        QList<int> ids;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            TSession s;
            TSessionListWidget::SessionOf(list->topLevelItem(i), s);
            ids << s.id;
        }
        return ids;
    }
    // Only the first selected item counts. The result is -1 when nothing is selected or when that
    // item carries no session.
    static int selectedId(QTreeWidget *list) {
        const auto items = list->selectedItems();
        TSession s;
        return !items.isEmpty() && TSessionListWidget::SessionOf(items.first(), s) ? s.id : -1;
    }
    // The user clicks the session.
    static void click(QTreeWidget *list, int id) {
        // ASSERT_TRUE inside this void helper returns from the helper only. The calling test
        // records the failure and goes on.
        QTreeWidgetItem *item = itemOf(list, id);
        ASSERT_TRUE(item);
        // setCurrentItem goes through the list's current-item change rather than a mouse press.
        // Unlike mouseClick in the re-click test, setting the item that is already current does
        // nothing here.
        list->setCurrentItem(item);
    }
    // Set by the progress handlers when an action that should be disabled during a running command
    // is found enabled.
    bool m_seenBusyEnabled = false;
};

// ---- Adding folders.

TEST_F(SessionsTest, AddFolderAddsWhatTheWalkCountsAndLogsAFileItCannotRead) {
    // The session starts empty, so members() counts only what the walk adds.
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    const QString a = jpeg(QStringLiteral("f/a.jpg"));
    const QString c = jpeg(QStringLiteral("f/sub/c.jpg"));
    // The file inside the hidden folder must be left out of both the count and the session.
    jpeg(QStringLiteral("f/.hidden/d.jpg"));
    testfiles::writeAll(photo(QStringLiteral("f/b.txt")), "text");
    // The link from f/sub/loop back to f makes a cycle. A walk that followed it would never end or
    // would count files twice, and the expected count of 3 rules out both.
    ASSERT_TRUE(QFile::link(photo(QStringLiteral("f")), photo(QStringLiteral("f/sub/loop"))));
    // A file that exists but cannot be read, even by the superuser.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), photo(QStringLiteral("f/b.jpg"))));

    auto w = openWindow();
    click(w->lvSessions, id);
    QList<int> maxima;
    // Records each new maximum once, at the first step that reaches it. The first entry is the
    // total the walk counted before adding.
    QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w.get(), [&](int value) {
        if (value > 0 && (maxima.isEmpty() || maxima.last() != w->ProgressBar->maximum()))
            maxima << w->ProgressBar->maximum();
        // Checks the actions both before and after UpdateSessionActions, so an enabled action left
        // over from the command and one that the update itself enables are both caught.
        m_seenBusyEnabled |= w->actAddFolder->isEnabled() || w->actDeleteSession->isEnabled();
        w->UpdateSessionActions(); // never enables while the command runs
        m_seenBusyEnabled |= w->actAddFolder->isEnabled();
    });
    // The folder dialog hands back this path, so trigger() runs the whole command synchronously.
    m_dialogs.Folder = photo(QStringLiteral("f"));
    w->actAddFolder->trigger();

    // The 3 files are a.jpg, sub/c.jpg and the link b.jpg. The hidden folder, b.txt and the loop
    // link are not counted.
    EXPECT_EQ(GetFilesCount(photo(QStringLiteral("f"))), 3);
    ASSERT_FALSE(maxima.isEmpty());
    // The unreadable b.jpg is still a progress step, so the maximum is 3 while only 2 files join.
    EXPECT_EQ(maxima.first(), 3);
    // 2 = a.jpg and c.jpg; the unreadable b.jpg is skipped instead of ending the command.
    EXPECT_EQ(members(id), 2);
    for (const QString &file : {a, c})
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select FullName from IMAGES where MD5 = ?"), {FileMD5(file)}).toString(), file);
    // One log line for the command as a whole, not one per file.
    EXPECT_EQ(logLines(QStringLiteral("Add folder to session...")).size(), 1);
    const QStringList skipped = logLines(QStringLiteral("Skipped"));
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_TRUE(skipped.first().contains(photo(QStringLiteral("f/b.jpg"))));
    // The list shows the new count, the session stays selected and its images are listed.
    EXPECT_EQ(itemOf(w->lvSessions, id)->text(1), QStringLiteral("2"));
    EXPECT_EQ(selectedId(w->lvSessions), id);
    EXPECT_EQ(listed(w->EasyModel), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
    EXPECT_FALSE(m_seenBusyEnabled);
    EXPECT_TRUE(w->actAddFolder->isEnabled());
    // The status panel must be hidden again once the command ends.
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

TEST_F(SessionsTest, CancelDeepInAFolderWalkAddsNothingLater) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    // Walk order matters here: a.jpg in f is counted first, then the files of sub1, then sub2.
    for (const char *file : {"f/a.jpg", "f/sub1/b.jpg", "f/sub1/c.jpg", "f/sub2/d.jpg"})
        jpeg(QString::fromLatin1(file));
    auto w = openWindow();
    click(w->lvSessions, id);
    // Cancel is pressed while the second file, the first of sub1, is counted.
    QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w.get(), [&](int value) {
        // The cancel happens inside the progress update, that is, while the walk is still inside
        // sub1.
        if (value == 2)
            w->btnCancel->click();
    });
    m_dialogs.Folder = photo(QStringLiteral("f"));
    w->actAddFolder->trigger();

    // 2 = a.jpg and b.jpg, the files handled by the time cancel was pressed. c.jpg and d.jpg,
    // reached later in the same walk, must never join.
    EXPECT_EQ(members(id), 2);
    EXPECT_EQ(listed(w->EasyModel), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_EQ(itemOf(w->lvSessions, id)->text(1), QStringLiteral("2"));
    EXPECT_FALSE(w->pnlStatus->isVisible());
    // The cancel flag must be cleared when the command ends, or the next command would start out
    // cancelled.
    EXPECT_FALSE(CancelRequested);
}

TEST_F(SessionsTest, AddFilesCancelledStillShowsWhatWasAdded) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    // The files dialog returns these three paths in this order.
    m_dialogs.FilesToOpen = {jpeg(QStringLiteral("a.jpg")), jpeg(QStringLiteral("b.jpg")), jpeg(QStringLiteral("c.jpg"))};
    auto w = openWindow();
    click(w->lvSessions, id);
    QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w.get(), [&](int value) {
        // Cancelling at progress 2 is expected to leave just a.jpg in the session.
        if (value == 2)
            w->btnCancel->click();
    });
    w->addFilesToSession->trigger();
    // After the cancel, the catalogue, the view and the count column all agree on one file.
    EXPECT_EQ(members(id), 1);
    EXPECT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("a.jpg")});
    EXPECT_EQ(itemOf(w->lvSessions, id)->text(1), QStringLiteral("1"));
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_EQ(logLines(QStringLiteral("Add file to session...")).size(), 1);
}

// ---- The session lists.

TEST_F(SessionsTest, ColumnClicksSortTheClickedListAndRefillsGoBackToNewestFirst) {
    // Names and dates are in different orders (B oldest, A newest), so a sort by Caption and a
    // sort by Date give different results.
    const int b = session(QStringLiteral("B"), QStringLiteral("2024-01-01T10:00:00"));
    const int c = session(QStringLiteral("C"), QStringLiteral("2024-02-01T10:00:00"));
    const int a = session(QStringLiteral("A"), QStringLiteral("2024-03-01T10:00:00"));
    auto w = openWindow();
    // Each row is one header click on lvSessions and the order expected right after it. The clicks
    // build on one another: a second click on the same column reverses its order.
    struct Row {
        int column;
        QList<int> order;
    };
    // With no session holding images, the Items click has only ties and is expected to give newest
    // first.
    const Row rows[] = {
        {2, {b, c, a}}, // Date: oldest first
        {2, {a, c, b}}, // Date again: newest first
        {0, {a, b, c}}, // Caption: by name
        {0, {c, b, a}}, // Caption again: descending
        {1, {a, c, b}}, // Items: newest first
    };
    for (const Row &row : rows) {
        // The signal is emitted directly on the header, which reaches the window's sort handler
        // without a real mouse click.
        w->lvSessions->header()->sectionClicked(row.column);
        EXPECT_EQ(order(w->lvSessions), row.order) << "column " << row.column;
        // The second list keeps its newest-first order throughout, so sorting one list must not
        // touch the other.
        EXPECT_EQ(order(w->lvSessions2), (QList<int>{a, c, b})); // only the clicked list
    }
    // Putting lvSessions into name order (a, b, c) first means the refill after the add has to go
    // back to newest first, with b still chosen.
    w->lvSessions->header()->sectionClicked(0);
    // A session that is not the newest, chosen in the sorted list, stays chosen through an add.
    click(w->lvSessions, b);
    // The one photo in folder f, which then joins session b.
    jpeg(QStringLiteral("f/x.jpg"));
    m_dialogs.Folder = photo(QStringLiteral("f"));
    w->actAddFolder->trigger();
    EXPECT_EQ(order(w->lvSessions), (QList<int>{a, c, b}));
    EXPECT_EQ(order(w->lvSessions2), (QList<int>{a, c, b}));
    EXPECT_EQ(selectedId(w->lvSessions), b);
    EXPECT_EQ(members(b), 1);
    EXPECT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("x.jpg")});
}

// The two sessions each get one image with a made-up digest; neither file needs to exist.
TEST_F(SessionsTest, AfterDeletingTheListedSessionTheOneInItsRowIsListedWhenClicked) {
    const int older = session(QStringLiteral("Older"), QStringLiteral("2024-01-01T10:00:00"));
    const int newer = session(QStringLiteral("Newer"), QStringLiteral("2024-02-01T10:00:00"));
    member(older, QStringLiteral("A1"), QStringLiteral("old.jpg"));
    member(newer, QStringLiteral("B1"), QStringLiteral("new.jpg"));
    auto w = openWindow();
    // Newer is first because it has the later creation date.
    ASSERT_EQ(order(w->lvSessions), (QList<int>{newer, older}));
    click(w->lvSessions, newer);
    EXPECT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("new.jpg")});
    // Deleting from a session needs images selected in the view, not only a chosen session.
    EXPECT_FALSE(w->actDeleteFromSession->isEnabled());
    w->Easy->selectAll();
    EXPECT_TRUE(w->actDeleteFromSession->isEnabled());

    // Removes the chosen session. The view is cleared, both delete actions are disabled because no
    // session is chosen, and the image row of the deleted session is gone from IMAGES.
    w->actDeleteSession->trigger();
    EXPECT_EQ(order(w->lvSessions), QList<int>{older});
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 0);
    EXPECT_FALSE(w->actDeleteSession->isEnabled());
    EXPECT_FALSE(w->actDeleteFromSession->isEnabled());
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGES where MD5 = 'B1'")).toInt(), 0);

    // Older now sits in the deleted session's row; clicking it has to list it, since nothing was
    // listed for it when the row changed.
    click(w->lvSessions, older);
    EXPECT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("old.jpg")});
    EXPECT_TRUE(w->actDeleteSession->isEnabled());
    // 2 = the click on newer and the click on older. The deletion itself logs no selection.
    EXPECT_EQ(logLines(QStringLiteral("Select session")).size(), 2);
}

TEST_F(SessionsTest, ClickingTheSelectedSessionListsItAgainWhenTheViewShowsAnythingElse) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    const int empty = session(QStringLiteral("Empty"), QStringLiteral("2024-02-01T10:00:00"));
    member(id, QStringLiteral("A1"), QStringLiteral("a.jpg"));
    member(id, QStringLiteral("A2"), QStringLiteral("b.jpg"));
    auto w = openWindow();
    // Pending events run first so the list is laid out and visualItemRect is valid. The click then
    // goes through the viewport like a real mouse press, which reaches the list's click handler
    // even when the item is already current.
    const auto mouseClick = [&](int sessionId) {
        QCoreApplication::processEvents();
        const QRect rect = w->lvSessions->visualItemRect(itemOf(w->lvSessions, sessionId));
        QTest::mouseClick(w->lvSessions->viewport(), Qt::LeftButton, {}, rect.center());
    };
    mouseClick(id);
    ASSERT_EQ(w->EasyModel->TotalItemCount(), 2);
    const auto selects = [&] { return logLines(QStringLiteral("Select session")).size(); };
    ASSERT_EQ(selects(), 1);
    // While its images show, a click lists nothing again.
    mouseClick(id);
    EXPECT_EQ(selects(), 1);
    // Emptied as the keyword filter leaves the page: the click lists it again, on either page.
    for (QWidget *page : {w->tsFiles, w->tsBrowser}) {
        w->pc->setCurrentWidget(page);
        TImageViewModel *model = page == w->tsFiles ? w->EasyModel : w->EasyPreviewModel;
        model->Clear();
        const auto before = selects();
        mouseClick(id);
        EXPECT_EQ(listed(model), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        EXPECT_EQ(selects(), before + 1);
    }
    // A session without images is listed once, by the click that selects it.
    const auto before = selects();
    // Selecting Empty lists it (an empty result). The second click finds the view showing Empty's
    // own empty listing and does nothing.
    mouseClick(empty);
    mouseClick(empty);
    EXPECT_EQ(selects(), before + 1);

    // The session combo of the keyword filter page lists Shoot; the user goes back to the
    // Sessions page while that listing runs (the page's own handler is refused then), so the
    // view still shows Shoot while Empty is highlighted: the click lists Empty.
    w->pc->setCurrentWidget(w->tsFiles);
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    // The keyword-filter page's session combo only lists into the view in this mode.
    w->rbKeyworder->click();
    // The timer fires from inside the listing's event processing and switches back to the Sessions
    // page while Shoot is still being listed.
    QTimer::singleShot(0, w.get(), [&] { w->pcLeft->setCurrentWidget(w->tsSessions); });
    // MatchStartsWith is used because the combo's text for Shoot need not be the bare name.
    Q_EMIT w->cbSessions->activated(w->cbSessions->findText(QStringLiteral("Shoot"), Qt::MatchStartsWith));
    ASSERT_EQ(w->pcLeft->currentWidget(), w->tsSessions);
    ASSERT_EQ(listed(w->EasyModel), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    ASSERT_EQ(selectedId(w->lvSessions), empty);
    mouseClick(empty);
    // Empty is highlighted but the view shows Shoot, so the click has to list Empty, which empties
    // the view.
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 0);
    EXPECT_EQ(selects(), before + 2);
    mouseClick(empty);
    // Now Empty's own listing is shown, so this click does nothing.
    EXPECT_EQ(selects(), before + 2);
}

TEST_F(SessionsTest, NewSessionAndDeleteFromSession) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    member(id, QStringLiteral("A1"), QStringLiteral("a.jpg"));
    member(id, QStringLiteral("A2"), QStringLiteral("b.jpg"));
    auto w = openWindow();
    click(w->lvSessions, id);
    ASSERT_EQ(w->EasyModel->TotalItemCount(), 2);
    // A current index without a selection is enough for the delete to act on a.jpg.
    w->Easy->setCurrentIndex(w->Easy->model()->index(0, 0));
    w->actDeleteFromSession->trigger();
    // Only the link is removed; b.jpg stays, and the count column follows.
    EXPECT_EQ(members(id), 1);
    EXPECT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("b.jpg")});
    EXPECT_EQ(itemOf(w->lvSessions, id)->text(1), QStringLiteral("1"));
    EXPECT_EQ(logLines(QStringLiteral("Deleting file from session...")).size(), 1);

    w->actNewSession->trigger();
    // The default name is "Session (" plus today's date in the system locale's short format plus
    // ")", so the expected text follows whatever locale the test runs under.
    const QString name = QStringLiteral("Session (%1)").arg(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    ASSERT_EQ(w->lvSessions->topLevelItemCount(), 2);
    // The new session has today's date, the newest, so it is the first row.
    EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(0), name);
    // The combo gains the new session too.
    EXPECT_EQ(w->cbSessions->count(), 2);
    // Creating a session does not make it the chosen one.
    EXPECT_EQ(LastSessionID, -1);
    EXPECT_EQ(logLines(QStringLiteral("Creating session...")).size(), 1);
}

TEST_F(SessionsTest, RenameInPlaceStoresOnTheEditorsCommitOnly) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    auto w = openWindow();
    click(w->lvSessions, id);
    // actRename opens an inline editor, which is expected to have keyboard focus; Return commits
    // its text.
    auto rename = [&](const QString &text) {
        w->actRename->trigger();
        auto editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_TRUE(editor);
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits from a queued call, and the refill comes queued after that.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // Deleting the closed editor now keeps it from being found by focusWidget on the next
        // rename.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Blanks alone are refused with a message, and both the catalogue and the list keep the old
    // name.
    rename(QStringLiteral("   "));
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("A session needs a name.")});
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select SESSION_NAME from SESSIONS where id = ?"), {id}).toString(),
              QStringLiteral("Shoot"));
    EXPECT_EQ(itemOf(w->lvSessions, id)->text(0), QStringLiteral("Shoot"));

    // The single quotes must reach the catalogue and all three views exactly as typed.
    rename(QStringLiteral("Beach 'day'"));
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select SESSION_NAME from SESSIONS where id = ?"), {id}).toString(),
              QStringLiteral("Beach 'day'"));
    EXPECT_EQ(itemOf(w->lvSessions, id)->text(0), QStringLiteral("Beach 'day'"));
    EXPECT_EQ(itemOf(w->lvSessions2, id)->text(0), QStringLiteral("Beach 'day'"));
    EXPECT_EQ(w->cbSessions->itemText(0), QStringLiteral("Beach 'day'"));
    // The refill after the rename keeps the renamed session selected.
    EXPECT_EQ(selectedId(w->lvSessions), id);

    // Fills and item changes made by code rename nothing.
    itemOf(w->lvSessions, id)->setText(0, QStringLiteral("Typed by code"));
    w->RefillSessions();
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select SESSION_NAME from SESSIONS where id = ?"), {id}).toString(),
              QStringLiteral("Beach 'day'"));
    EXPECT_EQ(itemOf(w->lvSessions, id)->text(0), QStringLiteral("Beach 'day'"));
}

TEST_F(SessionsTest, TheNextRunOpensOnTheSessionSelectedAtClose) {
    const int a = session(QStringLiteral("A"), QStringLiteral("2024-01-01T10:00:00"));
    const int b = session(QStringLiteral("B"), QStringLiteral("2024-02-01T10:00:00"));
    // The window opened later lists this file when session A is restored.
    m_cat.stockDB().AddFileToSession(a, jpeg(QStringLiteral("a.jpg")));
    {
        auto w = openWindow();
        // The first run has no saved session, so nothing is selected.
        EXPECT_EQ(selectedId(w->lvSessions), -1);
        click(w->lvSessions, a);
        w->close();
    }
    // Closing stored the chosen session's id in the ini file.
    EXPECT_EQ(iniInt(QStringLiteral("MainWindow"), QStringLiteral("Session")), a);
    {
        // Clearing the global means the restore can only come from the ini file.
        LastSessionID = -1;
        auto w = openWindow();
        // The restore is asynchronous, so QTRY waits for it.
        QTRY_COMPARE(selectedId(w->lvSessions), a);
        QTRY_COMPARE(listed(w->EasyModel), QStringList{QStringLiteral("a.jpg")});
        // The log covers both windows: the click in the first and the restore in the second.
        EXPECT_EQ(logLines(QStringLiteral("Select session")).size(), 2);
        w->close();
    }
    // A session deleted since opens nothing.
    m_cat.stockDB().DeleteSession(a);
    {
        auto w = openWindow();
        // Gives a queued restore time to run, so that "nothing selected" is not checked too early.
        QTest::qWait(20);
        EXPECT_EQ(selectedId(w->lvSessions), -1);
        EXPECT_EQ(w->lvSessions->topLevelItemCount(), 1);
        w->close();
    }
    // Closing with nothing chosen writes -1 over the deleted session's id.
    EXPECT_EQ(iniInt(QStringLiteral("MainWindow"), QStringLiteral("Session")), -1);
    // B only keeps one session listed after A is deleted.
    Q_UNUSED(b);
}

// ---- Drops.

TEST_F(SessionsTest, DroppedFilesAreAddedWithOneStepEachAndWholeLongPaths) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    // A folder whose name ends in ".jpg" has to be skipped as not a file.
    QDir().mkpath(photo(QStringLiteral("folder.jpg")));
    testfiles::writeAll(photo(QStringLiteral("a.txt")), "text");
    const QString plain = jpeg(QStringLiteral("a.jpg"));
    // Two 120-character folders push the full path past 254 characters, which the next line
    // checks.
    const QString deep = jpeg(QString(120, u'x') + u'/' + QString(120, u'y') + QStringLiteral("/long.jpg"));
    ASSERT_GT(deep.size(), 254);
    // Four dropped paths: the folder, the text file and two pictures.
    const QStringList files{photo(QStringLiteral("folder.jpg")), photo(QStringLiteral("a.txt")), plain, deep};
    QList<QUrl> urls;
    for (const QString &file : files)
        urls << QUrl::fromLocalFile(file);
    QMimeData mime;
    mime.setUrls(urls);

    auto w = openWindow();
    click(w->lvSessions, id);
    QList<int> maxima;
    QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w.get(), [&](int value) {
        if (value > 0 && (maxima.isEmpty() || maxima.last() != w->ProgressBar->maximum()))
            maxima << w->ProgressBar->maximum();
    });
    // No drag is taken while a command runs.
    {
        // While the lock exists a command counts as running, and a drag entering then is refused.
        TCommandLock running;
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.get(), &enter);
        EXPECT_FALSE(enter.isAccepted());
    }
    // The same drag is accepted once the lock is gone.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Over the second session list too, the files go to the window's drop.
    QWidget *target = w->lvSessions2->viewport();
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Nothing has joined yet when sendEvent returns; the add runs after that.
    EXPECT_EQ(members(id), 0); // added once the drop has returned
    // 2 = a.jpg and long.jpg; the folder and a.txt are left out.
    QTRY_COMPARE(members(id), 2);
    QTRY_COMPARE(w->EasyModel->TotalItemCount(), 2);
    ASSERT_FALSE(maxima.isEmpty());
    // The maximum is 4, so every dropped path gets a progress step, including the two that are
    // skipped.
    EXPECT_EQ(maxima.first(), 4);
    // The whole long path is stored, not a shortened one.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select FullName from IMAGES where MD5 = ?"), {FileMD5(deep)}).toString(), deep);
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

TEST_F(SessionsTest, ViewItemsDroppedOnASessionJoinIt) {
    const int from = session(QStringLiteral("From"), QStringLiteral("2024-01-01T10:00:00"));
    const int to = session(QStringLiteral("To"), QStringLiteral("2024-02-01T10:00:00"));
    for (const char *name : {"a.jpg", "b.jpg"})
        m_cat.stockDB().AddFileToSession(from, jpeg(QString::fromLatin1(name)));
    auto w = openWindow();
    click(w->lvSessions, from);
    ASSERT_EQ(w->EasyModel->TotalItemCount(), 2);
    // The dragged items are the view's selection, so all of them are selected first.
    w->Easy->selectAll();

    // Only the two image views are accepted as drag sources. Another session list and a null
    // source are refused.
    EXPECT_TRUE(w->lvSessionsDragOver(w->Easy));
    EXPECT_TRUE(w->lvSessionsDragOver(w->EasyPreview));
    EXPECT_FALSE(w->lvSessionsDragOver(w->lvSessions));
    EXPECT_FALSE(w->lvSessionsDragOver(nullptr));
    // Dropping on To's row in the second list adds the selection to To.
    w->lvSessionsDragDrop(itemOf(w->lvSessions2, to));
    QTRY_COMPARE(members(to), 2);
    // The images are copied into To and stay in From.
    EXPECT_EQ(members(from), 2);
    EXPECT_EQ(itemOf(w->lvSessions2, to)->text(1), QStringLiteral("2"));
    // The drop leaves the first list's chosen session as it was.
    EXPECT_EQ(selectedId(w->lvSessions), from);
}

TEST_F(SessionsTest, AddToNewSessionTakesTheSelectedImages) {
    const int from = session(QStringLiteral("From"), QStringLiteral("2024-01-01T10:00:00"));
    for (const char *name : {"a.jpg", "b.jpg"})
        m_cat.stockDB().AddFileToSession(from, jpeg(QString::fromLatin1(name)));
    // The prompt hands out its answers in order, one per call.
    FakeInputQuery prompt;
    prompt.Answers = {QStringLiteral("  "), QStringLiteral("Trip")};
    auto w = openWindow();
    click(w->lvSessions, from);
    w->Easy->selectAll();
    // The first answer is blanks only.
    w->actAddToNewSession->trigger(); // blanks: a message, nothing else
    EXPECT_EQ(w->lvSessions->topLevelItemCount(), 1);
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("A session needs a name.")});
    w->actAddToNewSession->trigger();
    // Both calls prompted, including the one whose answer was refused.
    ASSERT_EQ(prompt.Calls.size(), 2);
    EXPECT_EQ(prompt.Calls[0].Caption, QStringLiteral("New session"));
    EXPECT_EQ(prompt.Calls[0].Prompt, QStringLiteral("Enter session name"));
    // Looks the new session up by name; a value above 0 means it exists.
    const int trip = m_cat.stockDB().FindSession(QStringLiteral("Trip"));
    ASSERT_GT(trip, 0);
    EXPECT_EQ(members(trip), 2);
    EXPECT_EQ(w->lvSessions->topLevelItemCount(), 2);
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

// ---- Session keywords.

TEST_F(SessionsTest, SessionKeywordsAreSplitNormalisedAndDeleted) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    FakeInputQuery prompt;
    // The answers, in order: a list with both separators and a duplicate, one keyword containing a
    // space, separators and blanks only, and nothing at all.
    prompt.Answers = {QStringLiteral("sea, sky; sea"), QStringLiteral("blue sky"), QStringLiteral(" , ;  "), QString()};
    auto w = openWindow();
    click(w->lvSessions, id);
    w->actAddSessionKeywords->trigger();
    ASSERT_EQ(prompt.Calls.size(), 1);
    EXPECT_EQ(prompt.Calls[0].Caption, QStringLiteral("Add session keywords"));
    EXPECT_EQ(prompt.Calls[0].Prompt, QStringLiteral("Enter keywords separated by comma"));
    // "sea, sky; sea" is split on commas and semicolons, trimmed, has its duplicate dropped, and
    // is stored comma-joined.
    EXPECT_EQ(m_cat.stockDB().GetSessionKeywords(id), QStringLiteral("sea,sky"));
    EXPECT_EQ(w->clbSessionKeywords->count(), 2);
    w->actAddSessionKeywords->trigger();
    // "blue sky" stays one keyword; the box has three items and lists "blue sky" first.
    ASSERT_EQ(w->clbSessionKeywords->count(), 3);
    EXPECT_EQ(w->clbSessionKeywords->item(0)->text(), QStringLiteral("blue sky"));
    // Separators and blanks alone, or nothing, get the keyword box's message and add nothing.
    for (int blank = 0; blank < 2; ++blank)
        w->actAddSessionKeywords->trigger();
    // Each of the two empty answers gets the message once.
    EXPECT_EQ(m_dialogs.Messages, QStringList(2, QStringLiteral("Please enter keywords separated by comma.")));
    // The stored list stays unchanged by the empty answers.
    EXPECT_EQ(m_cat.stockDB().GetSessionKeywords(id), QStringLiteral("blue sky,sea,sky"));

    // Items 0 and 2 are "blue sky" and "sky", so only "sea" remains.
    w->clbSessionKeywords->item(0)->setCheckState(Qt::Checked);
    w->clbSessionKeywords->item(2)->setCheckState(Qt::Checked);
    w->actDeleteKeywordsFromSession->trigger();
    EXPECT_EQ(m_cat.stockDB().GetSessionKeywords(id), QStringLiteral("sea"));
    EXPECT_EQ(w->clbSessionKeywords->count(), 1);
    // 4 = one line per trigger, including the two that added nothing.
    EXPECT_EQ(logLines(QStringLiteral("Adding keywords to session...")).size(), 4);
    EXPECT_EQ(logLines(QStringLiteral("Delete keywords from session...")).size(), 1);
}

TEST_F(SessionsTest, SessionKeywordsGoIntoTheSelectedFilesIntact) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    const QString file = jpeg(QStringLiteral("a.jpg"));
    const QString md5 = m_cat.stockDB().AddFileToSession(id, file);
    // One keyword holds double quotes and one starts with a dash; both have to reach the file as
    // written.
    m_cat.stockDB().AddSessionKeywords(QStringLiteral("say \"cheese\",-x"), id);
    auto w = openWindow();
    click(w->lvSessions, id);
    w->Easy->selectAll();

    // Nothing checked: nothing happens to the file.
    const QByteArray before = testfiles::readAll(file);
    w->actAddkeywordsToSession->trigger();
    EXPECT_EQ(testfiles::readAll(file), before);

    for (int i = 0; i < w->clbSessionKeywords->count(); ++i)
        w->clbSessionKeywords->item(i)->setCheckState(Qt::Checked);
    w->actAddkeywordsToSession->trigger();
    // -s3 prints only the values and -sep "|" joins the list items, so the two keywords come out
    // in one line.
    EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-sep"), QStringLiteral("|"),
                                   QStringLiteral("-IPTC:Keywords"), file})
                  .trimmed(),
              QStringLiteral("-x|say \"cheese\""));
    EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-sep"), QStringLiteral("|"),
                                   QStringLiteral("-XMP:Subject"), file})
                  .trimmed(),
              QStringLiteral("-x|say \"cheese\""));
    // The catalogue links the keywords and follows the file to its new digest, in its session.
    const QString newMd5 = FileMD5(file);
    ASSERT_NE(newMd5, md5);
    // Both keywords are linked under the new digest.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD where MD5 = ?"), {newMd5}).toInt(), 2);
    // The old digest's row is gone, and the row now holding the path has the new digest.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGES where MD5 = ?"), {md5}).toInt(), 0);
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select FullName from IMAGES where MD5 = ?"), {newMd5}).toString(), file);
    EXPECT_EQ(members(id), 1);
    // The session link moved with the file rather than being duplicated.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_SESSION where MD5 = ?"), {newMd5}).toInt(), 1);
    // The view's item carries the new digest too.
    EXPECT_EQ(w->EasyModel->AllImageData().front()->MD5, newMd5);
    EXPECT_FALSE(w->pnlStatus->isVisible());
    // 2 = both triggers, including the one with nothing checked.
    EXPECT_EQ(logLines(QStringLiteral("Adding keywords from session to selected images...")).size(), 2);
}

// A file the tool could not write is logged and left unlinked, also when the tool says nothing
// but its exit status, and the other files still get their keywords.
TEST_F(SessionsTest, SessionKeywordsAFailedWriteIsLoggedPerFileAndTheRestGoOn) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    // Two selected files, so the test can see that one failure does not stop the other.
    const QString bad = jpeg(QStringLiteral("bad.jpg")), good = jpeg(QStringLiteral("good.jpg"));
    const QString badMd5 = m_cat.stockDB().AddFileToSession(id, bad);
    m_cat.stockDB().AddFileToSession(id, good);
    m_cat.stockDB().AddSessionKeywords(QStringLiteral("sea"), id);
    // The kept tool's stand-in: the real tool, except that writes to "bad.jpg" fail silently
    // with exit status 1.
    const ToolStandIn tool(R"py(
    if any(a.endswith('bad.jpg') for a in args) and any('=' in a for a in args):
        return '    0 image files updated\n', '', 1)py");
    auto w = openWindow();
    click(w->lvSessions, id);
    w->Easy->selectAll();
    const QByteArray badBefore = testfiles::readAll(bad);
    w->clbSessionKeywords->item(0)->setCheckState(Qt::Checked);
    // Both files are selected and "sea" is checked; the tool then answers for bad.jpg with exit
    // status 1.
    w->actAddkeywordsToSession->trigger();

    // Exactly one line for the failed file, naming its path and the exit status even with no error
    // text from the tool.
    const QStringList failed = logLines(QStringLiteral("could not write"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains(bad) && failed[0].contains(QStringLiteral("exit status 1"))) << qPrintable(failed[0]);
    // The failed file is unchanged, and no keyword is linked to its digest.
    EXPECT_EQ(testfiles::readAll(bad), badBefore);
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD where MD5 = ?"), {badMd5}).toInt(), 0);
    // The good file got the keyword in spite of the failure before or after it.
    EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-IPTC:Keywords"), good}).trimmed(),
              QStringLiteral("sea"));
    // The written file is re-keyed, and its keyword follows it.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD where MD5 = "
                                          "(select MD5 from IMAGES where FullName = ?)"),
                           {good})
                  .toInt(),
              1);
    // The unwritten file keeps its record under its old digest.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGES where MD5 = ?"), {badMd5}).toInt(), 1);
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

TEST_F(SessionsTest, ACheckedSessionKeywordFollowsTheFilesOwnInBothBlocks) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    // makeJpegWith does not create folders, so the photos folder is made here.
    QDir().mkpath(photo(QString()));
    // The file starts with "sun" in both the IPTC and the XMP block.
    const QString file = testfiles::makeJpegWith(
        photo(QStringLiteral("sun.jpg")), {QStringLiteral("-IPTC:Keywords=sun"), QStringLiteral("-XMP:Subject=sun")});
    const QString md5 = m_cat.stockDB().AddFileToSession(id, file);
    m_cat.stockDB().AddSessionKeywords(QStringLiteral("sea,sky"), id);
    auto w = openWindow();
    click(w->lvSessions, id);
    w->Easy->selectAll();
    QListWidgetItem *sea = nullptr;
    for (int i = 0; i < w->clbSessionKeywords->count(); ++i)
        if (w->clbSessionKeywords->item(i)->text() == QStringLiteral("sea"))
            sea = w->clbSessionKeywords->item(i);
    ASSERT_TRUE(sea);
    // Only "sea" is checked; "sky" must not be written.
    sea->setCheckState(Qt::Checked);
    w->actAddkeywordsToSession->trigger();

    // Without -sep, -s3 joins list items with ", ". "sun, sea" shows the file's own keyword kept
    // first and the session keyword appended, in each block.
    for (const char *tag : {"-IPTC:Keywords", "-XMP:Subject"})
        EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QString::fromLatin1(tag), file}).trimmed(),
                  QStringLiteral("sun, sea"))
            << tag;
    // The program's own keyword reader sees the same two, in the same order.
    EXPECT_EQ(GetKeywordItems(file), (QStringList{QStringLiteral("sun"), QStringLiteral("sea")}));
    // The image is keyed by the file as it is now, with both keywords linked.
    const QString now = FileMD5(file);
    ASSERT_NE(now, md5);
    // The record for this path carries the digest of the file as it is now.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select MD5 from IMAGES where FullName = ?"), {file}).toString(), now);
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD where MD5 = ?"), {now}).toInt(), 2);
    EXPECT_EQ(members(id), 1);
}

TEST_F(SessionsTest, SessionKeywordsKeepAnotherProgramsKeywordsWholeAndTakeAnyScript) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    const QString file = jpeg(QStringLiteral("a.jpg"));
    // Written as another program would: keywords holding a comma and a quote, Latin-1 text.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                         QStringLiteral("-IPTC:Keywords=Smith, John"), QStringLiteral("-IPTC:Keywords=12\" vinyl"),
                         QStringLiteral("-XMP:Subject=Smith, John"), QStringLiteral("-XMP:Subject=12\" vinyl"),
                         QStringLiteral("-IPTC:ObjectName=Café"), file});
    m_cat.stockDB().AddFileToSession(id, file);
    // A Cyrillic keyword, so the write has to carry characters outside Latin-1.
    m_cat.stockDB().AddSessionKeywords(QStringLiteral("Москва"), id);
    auto w = openWindow();
    click(w->lvSessions, id);
    w->Easy->selectAll();
    w->clbSessionKeywords->item(0)->setCheckState(Qt::Checked);
    w->actAddkeywordsToSession->trigger();
    // "Smith, John" comes back whole and not split at its comma, and the new keyword comes last in
    // each block.
    for (const char *group : {"-IPTC:Keywords", "-XMP:Subject"})
        EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-sep"), QStringLiteral("|"),
                                       QString::fromLatin1(group), file})
                      .trimmed(),
                  QStringLiteral("Smith, John|12\" vinyl|Москва"))
            << group;
    // The title with the accented letter comes back unchanged after the keyword write.
    EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-IPTC:ObjectName"), file}).trimmed(),
              QStringLiteral("Café"));
}

// ---- Rebuilding thumbnails.

TEST_F(SessionsTest, RebuildReKeysEditedFilesAndMakesTheirThumbnailsAgain) {
    const int id = session(QStringLiteral("Shoot"), QStringLiteral("2024-01-01T10:00:00"));
    auto w = openWindow(); // sets the data folder
    const QString edited = jpeg(QStringLiteral("edited.jpg"));
    const QString bad = photo(QStringLiteral("bad.jpg"));
    // A file that cannot be decoded as a picture, to be skipped by the rebuild.
    testfiles::writeAll(bad, "not a picture");
    const QString good = jpeg(QStringLiteral("good.jpg"));
    // The digest at add time, under which the green thumbnail is stored.
    const QString oldMd5 = m_cat.stockDB().AddFileToSession(id, edited);
    m_cat.stockDB().AddFileToSession(id, bad);
    m_cat.stockDB().AddFileToSession(id, good);
    // The old picture is in the cache under the old digest; the changed file's is made again.
    QImage stale(96, 96, QImage::Format_RGB32);
    stale.fill(Qt::green);
    ASSERT_TRUE(StoreCachedThumbnail(MD5CacheFile(oldMd5), stale));
    // The file is edited outside the program, so the catalogue still holds the old digest.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-IPTC:Keywords=new"), edited});
    const QString newMd5 = FileMD5(edited);
    ASSERT_NE(newMd5, oldMd5);

    // The sessions were made after the window opened, so the list is refilled to show them.
    w->RefillSessions();
    click(w->lvSessions, id);
    w->actRebuildThumbnails->trigger();

    EXPECT_EQ(logLines(QStringLiteral("Start thumbnil rebuilding...")).size(), 1);
    // The rebuild re-keys the edited file to its current digest.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select MD5 from IMAGES where FullName = ?"), {edited}).toString(), newMd5);
    // All three files stay in the session, including the skipped one.
    EXPECT_EQ(members(id), 3);
    const QImage rebuilt = LoadCachedThumbnail(MD5CacheFile(newMd5));
    ASSERT_FALSE(rebuilt.isNull());
    // The centre pixel is not green, so the new thumbnail was made from the file rather than taken
    // from the old cache entry.
    EXPECT_NE(rebuilt.pixelColor(48, 48), QColor(Qt::green));
    // The unchanged good file also gets a thumbnail under its digest.
    EXPECT_TRUE(QFileInfo::exists(MD5CacheFile(FileMD5(good))));
    const QStringList skipped = logLines(QStringLiteral("Skipped"));
    ASSERT_EQ(skipped.size(), 1);
    // The undecodable file gets one Skipped line naming it.
    EXPECT_TRUE(skipped.first().contains(bad));
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 3);
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

// Another session chosen while a keyword write runs on its workers (the events of the write let
// the choice through): the new listing may meet files before their write ends, yet every item
// ends naming what its file holds, and a state chosen then lands on the files' own records, not
// on the record a copy keeps.
TEST_F(SessionsTest, ASessionListedDuringParallelWritesShowsEachFileAsItEnds) {
    // An enabled stock to hold the upload state chosen at the end.
    TStock stock;
    stock.STOCKNAME = QStringLiteral("Alpha");
    stock.ENABLED = true;
    const int alpha = m_cat.stockDB().AddStockBasic(stock);
    const int a = session(QStringLiteral("A"), QStringLiteral("2024-01-01T10:00:00"));
    const int b = session(QStringLiteral("B"), QStringLiteral("2024-02-01T10:00:00"));
    QStringList paths;
    // 40 files with two-digit names (p00 to p39), each in the catalogue and linked to both
    // sessions.
    for (int i = 0; i < 40; ++i) {
        paths << jpeg(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        const QString md5 = FileMD5(paths.last());
        m_cat.stockDB().AddImage(paths.last(), md5);
        for (int id : {a, b})
            m_cat.stockDB().AddImageToSession(id, md5, paths.last());
    }
    // A copy keeps the first file's old content and record.
    const QString copy = photo(QStringLiteral("copies/p00.jpg"));
    QDir().mkpath(QFileInfo(copy).absolutePath());
    // The copy is made before any write, so it keeps p00's first content and digest under its own
    // path.
    ASSERT_TRUE(QFile::copy(paths[0], copy));
    const QString copyMd5 = FileMD5(copy);
    m_cat.stockDB().AddImage(copy, copyMd5);

    auto w = openWindow();
    click(w->lvSessions, a);
    ASSERT_EQ(w->EasyModel->TotalItemCount(), 40);
    w->Easy->selectAll();
    // Set for this test only; the scope guard puts it back even when an assertion ends the test
    // early.
    AlternativeMeta = true;
    const auto restore = qScopeGuard([] { AlternativeMeta = false; });
    w->edtKeywords->setText(QStringLiteral("alpha"));
    // The timer fires from inside the write's event processing and chooses B while the writes
    // still run.
    QTimer::singleShot(0, w.get(), [&] { click(w->lvSessions, b); });
    // The click starts the keyword write on the 40 selected files of session A.
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);
    // The choice made during the write took effect, and B lists the same 40 files.
    ASSERT_EQ(LastSessionID, b);
    ASSERT_EQ(w->EasyModel->TotalItemCount(), 40);
    QStringList stale;
    // Each item's digest is compared with its file's digest as it is now; any difference means the
    // item still names content from before its write.
    for (const auto &data : w->EasyModel->AllImageData())
        if (data->MD5 != FileMD5(data->FullName))
            stale << data->FileName;
    EXPECT_EQ(stale, QStringList());

    w->Easy->selectAll();
    // Chooses a state for all 40 items of the listing, which has to land on each file's current
    // digest.
    chooseReadyToUpload(*w, 0);
    QStringList current;
    for (const QString &path : paths)
        current << FileMD5(path);
    // Sorted to match the "order by MD5" inside the group_concat query.
    current.sort();
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(MD5) from (select MD5 from IMAGE_STOCK where STOCK_ID = ?"
                                          " and STATE_ID = 2 order by MD5)"),
                           {alpha})
                  .toString(),
              current.join(QLatin1Char(',')));
    // The copy's digest, which was p00's before its write, got no state row, so the state did not
    // go to the copy's record.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_STOCK where MD5 = ?"), {copyMd5}).toInt(), 0);
    // The copy is still recorded under its own digest.
    EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(copy), copyMd5);
}

// ---- Listings that a new choice interrupts.

TEST_F(SessionsTest, ChoosingAnotherFolderDuringAListingEndsWithItsItemsOnly) {
    // 200 files make listing A long enough to be interrupted.
    for (int i = 0; i < 200; ++i)
        jpeg(QStringLiteral("A/%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    for (const char *name : {"B/x.jpg", "B/y.jpg", "B/z.jpg"})
        jpeg(QString::fromLatin1(name));
    auto w = openWindow();
    const QModelIndex a = w->FilesTreeModel->index(photo(QStringLiteral("A")));
    const QModelIndex b = w->FilesTreeModel->index(photo(QStringLiteral("B")));
    ASSERT_TRUE(a.isValid() && b.isValid());
    bool chose = false;
    // The timer runs once the listing of A gives the event loop a turn; FolderListing then shows
    // that listing A is still in progress.
    QTimer::singleShot(0, w.get(), [&] {
        EXPECT_TRUE(w->FolderListing);
        w->FilesTree->setCurrentIndex(b);
        chose = true;
    });
    // This call returns only after the nested choice of B has run inside it.
    w->FilesTree->setCurrentIndex(a);
    EXPECT_TRUE(chose);
    QTRY_COMPARE(listed(w->EasyModel), (QStringList{QStringLiteral("x.jpg"), QStringLiteral("y.jpg"), QStringLiteral("z.jpg")}));
    // The wait lets any late items of A arrive, so the count of 3 shows that none did.
    QTest::qWait(50);
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 3);
    EXPECT_FALSE(w->FolderListing);
    // When the listing ends, the busy flag is cleared and the folder processor is gone.
    EXPECT_EQ(w->FolderProcessor, nullptr);
    // One log line for each folder chosen.
    EXPECT_EQ(logLines(QStringLiteral("Select folder ")).size(), 2);
    // The status panel names folder B, the folder finally chosen.
    EXPECT_EQ(w->StatusPanels[3]->text(), photo(QStringLiteral("B")));
}

TEST_F(SessionsTest, ChoosingAnotherSessionDuringAListingEndsWithItsItemsOnly) {
    const int a = session(QStringLiteral("A"), QStringLiteral("2024-01-01T10:00:00"));
    const int b = session(QStringLiteral("B"), QStringLiteral("2024-02-01T10:00:00"));
    // 200 catalogue-only images make listing A long enough to be interrupted.
    for (int i = 0; i < 200; ++i)
        member(a, QStringLiteral("A%1").arg(i), QStringLiteral("a%1.jpg").arg(i));
    member(b, QStringLiteral("B1"), QStringLiteral("b.jpg"));
    auto w = openWindow();
    // Chooses B from inside A's listing, like the folder test above.
    QTimer::singleShot(0, w.get(), [&] { click(w->lvSessions, b); });
    click(w->lvSessions, a);
    QTRY_COMPARE(listed(w->EasyModel), QStringList{QStringLiteral("b.jpg")});
    QTest::qWait(50);
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 1);
    // The global ends on B, the session chosen last.
    EXPECT_EQ(LastSessionID, b);
    // The status panel is hidden once the interrupted listing has ended.
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

} // namespace
