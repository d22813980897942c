// The image views of the main window: looks, report cells, selection routines, select by kind,
// opening files, keys, the selection handlers, the preview picture and the film strip.
#include "MainWindowFixture.h"

#include "CommandGuard.h"
#include "ImageViewDelegate.h"
#include "PictureLabel.h"
#include "uImageView.h"
#include "uProcessors.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

namespace {

// Builds a stock-state record with only the agency id and state id set; the report tests pass
// lists of these to put one item at a chosen state for each agency.
TStockState stateAt(int stockId, int stateId) {
    TStockState s;
    s.STOCK_ID = stockId;
    s.STATE_ID = stateId;
    return s;
}

// Tests of the main window's image views over the base window fixture: SetUp writes settings
// before any test opens its window, and the helpers build items with records, find a view's row by
// item key and click rows the way a user would.
class ImageViewsTest : public MainWindowFixture {
protected:
    // The ini is written here so it is in place before any test calls openWindow, which reads it
    // when the window is built.
    void SetUp() override {
        MainWindowFixture::SetUp();
        writeIni("[MainWindow]\nState=1\n"); // not a first run: the Images page shows
    }
    // The files the desktop was asked to open.
    QStringList opened() const {
        QStringList files;
        // Local-file URLs are turned back into paths so they compare with photo(); any other URL
        // is kept as its text, so an unexpected kind of URL shows up in a failed comparison and is
        // not dropped.
        for (const QUrl &url : m_urls.Urls)
            files << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        return files;
    }

    // Full path below the test directory's photos folder; an empty name gives the folder itself,
    // which several tests pass to mkpath before writing files.
    QString photo(const QString &name) const { return m_dir.file(QStringLiteral("photos/") + name); }

    // An item whose record names a file below "photos" (the file need not exist).
    TViewItem item(const QString &name, TStockStates states = {}) const {
        TViewItem i;
        i.Captions = {name};
        // An empty name gives an item with a caption only and no Data, which the select-by-kind
        // test uses as an entry with no file behind it.
        if (!name.isEmpty()) {
            i.Data = std::make_shared<TImageData>();
            i.Data->FileName = name;
            i.Data->FullName = photo(name);
            i.Data->FilePath = m_dir.file(QStringLiteral("photos/"));
            i.Data->FileSize = 100;
            // qHash gives at most 16 significant hex digits, left-padded with zeros to 32 and
            // upper-cased, so each name gets its own digest-shaped text without reading any file;
            // the Ctrl+Shift+Enter case reads it back through ItemData.
            i.Data->MD5 = QStringLiteral("%1").arg(qHash(name), 32, 16, QLatin1Char('0')).toUpper();
            i.Data->StockStates = std::move(states);
        }
        return i;
    }
    // Appends each name as its own item to group -1 and returns the keys in name order, so keys[i]
    // belongs to names[i]; the view may order rows otherwise, hence rowOf.
    QList<quint64> addItems(TImageViewModel *model, const QStringList &names) const {
        QList<quint64> keys;
        for (const QString &name : names)
            keys << model->AppendItem(-1, item(name));
        return keys;
    }

    // The row of a view that shows the item with a key.
    static QModelIndex rowOf(QAbstractItemView *view, quint64 key, int column = 0) {
        QAbstractItemModel *model = view->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(TImageViewModel::KeyRole).toULongLong() == key)
                return model->index(r, column);
        return {};
    }
    // Events are run and the layout forced first so visualRect is computed against rows just
    // appended, and scrollTo brings the row into the viewport, otherwise the click at its centre
    // could land outside any cell.
    static void click(QAbstractItemView *view, const QModelIndex &index, Qt::KeyboardModifiers modifiers = {}) {
        QCoreApplication::processEvents();
        view->doItemsLayout();
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
    }
    // Keys in the order of the given list; tests compare these lists exactly, so both the set and
    // the order count.
    static QList<quint64> keysOf(const QModelIndexList &items) {
        QList<quint64> keys;
        for (const QModelIndex &i : items)
            keys << i.data(TImageViewModel::KeyRole).toULongLong();
        return keys;
    }
    // Adds a stock record through the catalogue's database and returns its id; tests add agencies
    // before openWindow, and a later change needs LoadAgencies before the window shows it.
    int addAgency(const char *name, bool enabled = true) {
        TStock stock;
        stock.STOCKNAME = QString::fromLatin1(name);
        stock.ENABLED = enabled;
        return m_cat.stockDB().AddStockBasic(stock);
    }
    // Looks among the menu's own actions by object name; null when none matches, so a caller that
    // triggers the result at once relies on the name being there.
    static QAction *menuAction(QMenu *menu, const char *name) {
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }
};

// ---- Looks and report cells ------------------------------------------------------------------

TEST_F(ImageViewsTest, LooksKeepTheSelectionAndReportColumnsNameTheEnabledAgencies) {
    addAgency("Alpha");
    addAgency("Beta");
    // The disabled agency must not get a report column, leaving Alpha, Beta and Gamma after the
    // file name.
    addAgency("Hidden", false);
    addAgency("Gamma");
    auto w = openWindow();
    // The image model keeps its four file columns in every look; the agency columns are the flat
    // proxy's, checked once the report look is on.
    EXPECT_EQ(w->EasyModel->Headers(), (QStringList{QStringLiteral("FileName"), QStringLiteral("Size"),
                                                    QStringLiteral("Date"), QStringLiteral("File Type")}));
    const QList<quint64> keys = addItems(w->EasyModel, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                                        QStringLiteral("c.jpg"), QStringLiteral("d.jpg")});
    // A plain click on b then a Ctrl click on d leaves b and d selected; every look below must
    // report exactly these two, in this order.
    click(w->Easy, rowOf(w->Easy, keys[1]));
    click(w->Easy, rowOf(w->Easy, keys[3]), Qt::ControlModifier);
    const QList<quint64> chosen{keys[1], keys[3]};

    w->actThumbnails->trigger();
    // The thumbnail look sets the delegate's cell to 130x149 and turns the group margins on,
    // without touching the selection.
    EXPECT_EQ(qobject_cast<TImageViewDelegate *>(w->Easy->itemDelegate())->ItemSize(), QSize(130, 149));
    EXPECT_TRUE(w->EasyModel->ShowGroupMargins());
    EXPECT_EQ(keysOf(w->GetSelectedItems()), chosen);

    w->actReport->trigger();
    ASSERT_TRUE(w->EasyReport->isVisible());
    EXPECT_FALSE(w->Easy->isVisible());
    EXPECT_TRUE(w->EasyReport->showGrid());
    EXPECT_FALSE(w->EasyModel->ShowGroupMargins());
    const QStringList headers{QStringLiteral("FileName"), QStringLiteral("Alpha"), QStringLiteral("Beta"),
                              QStringLiteral("Gamma")};
    // One file name column plus one per enabled agency: the first is 150 pixels wide, each agency
    // column 65.
    ASSERT_EQ(w->EasyFlat->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(w->EasyFlat->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_EQ(w->EasyReport->columnWidth(c), c == 0 ? 150 : 65) << c;
    }
    EXPECT_EQ(keysOf(w->GetSelectedItems()), chosen);
    // A header click sorts nothing and selects nothing.
    const QHeaderView *header = w->EasyReport->horizontalHeader();
    // The click lands 10 pixels into Alpha's section at half the header's height.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(keysOf(w->GetSelectedItems()), chosen);

    w->actView->trigger();
    EXPECT_TRUE(w->Easy->isVisible());
    EXPECT_FALSE(w->Easy->PictureAbove());
    // The list look puts the picture beside the caption, at 32x32 icons.
    EXPECT_EQ(w->Easy->iconSize(), QSize(32, 32));
    EXPECT_FALSE(w->EasyModel->ShowGroupMargins()); // the list look leaves the margins alone
    EXPECT_EQ(keysOf(w->GetSelectedItems()), chosen);
    EXPECT_TRUE(w->Easy->dragEnabled()); // items still go to sessions by drag
}

// The colour of a report cell away from its text, and how much ink its text left.
QColor cellFill(const QImage &shot, const QRect &cell) { return shot.pixelColor(cell.right() - 2, cell.top() + 2); }
// Sums, over every pixel of the cell, the absolute red, green and blue distance from the paper
// colour; a bold text leaves more of this than the same text at regular weight, which the
// file-kinds test compares.
double ink(const QImage &shot, const QRect &cell, const QColor &paper) {
    double sum = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            sum += qAbs(c.red() - paper.red()) + qAbs(c.green() - paper.green()) + qAbs(c.blue() - paper.blue());
        }
    return sum;
}
// Whether the cell's darkest ink is of the colour, on white paper: every anti-aliased pixel is
// the colour blended with white, so its distance from white points the colour's way.
bool inkOfColour(const QImage &shot, const QRect &cell, const QColor &colour) {
    int best = 0;
    QColor darkest = Qt::white;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Depth runs from 0 for white to 765 for black, so the darkest pixel is the one
            // furthest from white.
            const int depth = 765 - c.red() - c.green() - c.blue();
            if (depth > best)
                best = depth, darkest = c;
        }
    // Both the pixel and the colour become vectors measured from white, so a blend of the colour
    // with white points the same way, only shorter: pure red (255,0,0) gives (0,255,255), and the
    // half blend (255,128,128) gives (0,127,127).
    const double d[3] = {255.0 - darkest.red(), 255.0 - darkest.green(), 255.0 - darkest.blue()};
    const double e[3] = {255.0 - colour.red(), 255.0 - colour.green(), 255.0 - colour.blue()};
    const double dot = d[0] * e[0] + d[1] * e[1] + d[2] * e[2];
    const double norms = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    // The darkest pixel must lie more than 150 below white in all, so faint background specks
    // fail, and its direction must be within a cosine of 0.97 of the colour's; a zero norm fails
    // instead of dividing by zero.
    return best > 150 && norms > 0 && dot / norms > 0.97;
}

TEST_F(ImageViewsTest, ReportCellsTakeTheStateColourAndNameOfTheirAgency) {
    const int alpha = addAgency("Alpha");
    const int beta = addAgency("Beta");
    auto w = openWindow();
    // A pale yellow base tells the report's own background apart from the white fill that states 0
    // and 9 are expected to get.
    const QColor base(255, 250, 205);
    QPalette palette = w->EasyReport->palette();
    palette.setColor(QPalette::Base, base);
    w->EasyReport->setPalette(palette);

    // Each case names the file, the state at Beta, the fill expected in Beta's cell and its text:
    // state 1 and no row keep the base, while 0, 8 and 9 read Not ready with a fill of their own.
    const struct {
        const char *name;
        int state; // at Beta; -1: no row there
        QColor fill;
        const char *text;
    } cases[] = {
        {"s1.jpg", 1, base, "Not ready"},
        {"s2.jpg", 2, QColor(128, 128, 128), "Ready to upload"},
        {"s3.jpg", 3, QColor(128, 128, 0), "Pending"},
        {"s4.jpg", 4, QColor(0, 0, 0), "In review"},
        {"s5.jpg", 5, QColor(255, 0, 0), "Rejected"},
        {"s6.jpg", 6, QColor(0, 128, 0), "Accepted"},
        {"s7.jpg", 7, QColor(128, 0, 128), "Removed"},
        {"s8.jpg", 8, QColor(0, 255, 255), "Not ready"},
        {"s0.jpg", 0, QColor(255, 255, 255), "Not ready"},
        {"s9.jpg", 9, QColor(255, 255, 255), "Not ready"},
        {"none.jpg", -1, base, ""},
    };
    QList<quint64> keys;
    for (const auto &c : cases) {
        // Another agency's row never colours Beta's cell.
        const TStockStates states = c.state >= 0 ? TStockStates{stateAt(alpha, 6), stateAt(beta, c.state)}
                                                 : TStockStates{stateAt(alpha, 6)};
        keys << w->EasyModel->AppendItem(-1, item(QString::fromLatin1(c.name), states));
    }
    w->actReport->trigger();
    QCoreApplication::processEvents();
    // One grab of the whole viewport after the look switch and an event pass, so every cell is
    // read from the same painted frame.
    const QImage shot = w->EasyReport->viewport()->grab().toImage();
    auto delegate = qobject_cast<TReportViewDelegate *>(w->EasyReport->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // Column 2 is Beta's, after the file name in 0 and Alpha in 1.
        const QModelIndex cell = rowOf(w->EasyReport, keys[i], 2);
        EXPECT_EQ(cellFill(shot, w->EasyReport->visualRect(cell)), cases[i].fill) << cases[i].name;
        EXPECT_EQ(delegate->CellText(cell), QString::fromLatin1(cases[i].text)) << cases[i].name;
        // Every item is at state 6 at Alpha, so Alpha's cell stays green in each row whatever
        // Beta's state is.
        EXPECT_EQ(cellFill(shot, w->EasyReport->visualRect(rowOf(w->EasyReport, keys[i], 1))), QColor(0, 128, 0));
    }

    // The mend: once Alpha is hidden the columns are Beta's alone, and so are the cells.
    m_cat.stockDB().DisableStock(alpha);
    // After LoadAgencies rebuilds the columns Beta moves from column 2 to 1, and the same fills
    // and texts must follow it there.
    w->LoadAgencies();
    QCoreApplication::processEvents();
    ASSERT_EQ(w->EasyFlat->columnCount(), 2);
    EXPECT_EQ(w->EasyFlat->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Beta"));
    const QImage after = w->EasyReport->viewport()->grab().toImage();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const QModelIndex cell = rowOf(w->EasyReport, keys[i], 1);
        EXPECT_EQ(cellFill(after, w->EasyReport->visualRect(cell)), cases[i].fill) << cases[i].name;
        EXPECT_EQ(delegate->CellText(cell), QString::fromLatin1(cases[i].text)) << cases[i].name;
    }
}

TEST_F(ImageViewsTest, FileKindsColourTheTextOfEveryColumn) {
    const int alpha = addAgency("Alpha");
    auto w = openWindow();
    // A blue button-text colour, set on both views, is what the JPEG's text is expected to take,
    // so it differs from the other two kinds' colours.
    const QColor buttonText(0, 0, 200);
    QPalette palette = w->EasyReport->palette();
    // White paper, since inkOfColour measures each pixel from white.
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::ButtonText, buttonText);
    w->EasyReport->setPalette(palette);
    w->Easy->setPalette(palette);
    const struct {
        const char *name;
        QColor colour;
    } cases[] = {{"photo.NEF", QColor(128, 0, 0)}, {"photo.ppm", QColor(128, 128, 0)}, {"photo.jpg", buttonText}};
    QList<quint64> keys;
    for (const auto &c : cases)
        keys << w->EasyModel->AppendItem(-1, item(QString::fromLatin1(c.name), TStockStates(1, stateAt(alpha, 1))));

    w->actReport->trigger();
    QCoreApplication::processEvents();
    const QImage shot = w->EasyReport->viewport()->grab().toImage();
    for (int i = 0; i < 3; ++i)
        for (int column = 0; column < 2; ++column) {
            const QRect cell = w->EasyReport->visualRect(rowOf(w->EasyReport, keys[i], column));
            EXPECT_TRUE(inkOfColour(shot, cell, cases[i].colour)) << cases[i].name << " column " << column;
        }
    // The RAW file's state name is bold: more ink than the same name in the JPEG's row.
    const double raw = ink(shot, w->EasyReport->visualRect(rowOf(w->EasyReport, keys[0], 1)), Qt::white);
    const double jpeg = ink(shot, w->EasyReport->visualRect(rowOf(w->EasyReport, keys[2], 1)), Qt::white);
    // The bold name must leave over 15 percent more ink than the regular one: with 1000 for the
    // JPEG row, the RAW row needs more than 1150.
    EXPECT_GT(raw, jpeg * 1.15);

    // The same colours in the thumbnail look.
    w->actThumbnails->trigger();
    QCoreApplication::processEvents();
    // The layout is forced so visualRect matches what the grab paints.
    w->Easy->doItemsLayout();
    const QImage thumbs = w->Easy->viewport()->grab().toImage();
    for (int i = 0; i < 3; ++i) {
        const QRect cell = w->Easy->visualRect(rowOf(w->Easy, keys[i]));
        EXPECT_TRUE(inkOfColour(thumbs, cell, cases[i].colour)) << cases[i].name;
    }
}

// ---- Selection routines ----------------------------------------------------------------------

TEST_F(ImageViewsTest, SelectedItemsComeOnceEachInViewOrderFromTheActivePagesView) {
    addAgency("Alpha");
    addAgency("Beta");
    auto w = openWindow();
    const QList<quint64> keys = addItems(w->EasyModel, {QStringLiteral("0.jpg"), QStringLiteral("1.jpg"),
                                                        QStringLiteral("2.jpg"), QStringLiteral("3.jpg")});
    // The same Ctrl clicks in the thumbnail look and then the report; the test clears through
    // Easy's selection model both times and expects the report's selection to follow it.
    for (const bool report : {false, true}) {
        if (report)
            w->actReport->trigger();
        QAbstractItemView *view = w->ActiveListView();
        ASSERT_EQ(view, report ? static_cast<QAbstractItemView *>(w->EasyReport) : w->Easy);
        w->Easy->selectionModel()->clearSelection();
        // In the report the clicks land on Beta's cell, away from the file name, yet must still
        // select the whole item.
        const int column = report ? 2 : 0;
        click(view, rowOf(view, keys[3], column), Qt::ControlModifier);
        click(view, rowOf(view, keys[1], column), Qt::ControlModifier);
        click(view, rowOf(view, keys[2], column), Qt::ControlModifier);
        // Clicked as 3, 1, 2 but expected as 1, 2, 3: selected items come in view order, not click
        // order.
        EXPECT_EQ(keysOf(w->GetSelectedItems()), (QList<quint64>{keys[1], keys[2], keys[3]})) << report;
        ASSERT_EQ(w->GetSelectedData().size(), 3u);
        EXPECT_EQ(w->GetSelectedData()[0]->FileName, QStringLiteral("1.jpg"));
    }

    // Uploading: the upload view's rows, from its groups in order.
    const int agencyA = w->FTPModel->AppendGroup(QStringLiteral("A"));
    const int agencyB = w->FTPModel->AppendGroup(QStringLiteral("B"));
    const quint64 b1 = w->FTPModel->AppendItem(agencyB, item(QStringLiteral("b1.jpg")));
    const quint64 a1 = w->FTPModel->AppendItem(agencyA, item(QStringLiteral("a1.jpg")));
    w->FTPModel->AppendItem(agencyA, item(QStringLiteral("a2.jpg")));
    w->pc->setCurrentWidget(w->tsUploading);
    QItemSelectionModel *upload = w->FTPView->selectionModel();
    const auto uploadRow = [&](quint64 key) {
        // The upload view shows a proxy over FTPModel, so source indexes are mapped before
        // selecting.
        return qobject_cast<const QAbstractProxyModel *>(w->FTPView->model())->mapFromSource(w->FTPModel->IndexOfKey(key));
    };
    upload->select(uploadRow(b1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    upload->select(uploadRow(a1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(keysOf(w->GetSelectedItems()), (QList<quint64>{a1, b1}));
    // The Uploading page has no active list view even though GetSelectedItems reads its upload
    // view.
    EXPECT_EQ(w->ActiveListView(), nullptr);

    // Every other page: the film strip, the wizard's step views, none.
    w->pc->setCurrentWidget(w->tsBrowser);
    EXPECT_EQ(w->ActiveListView(), w->EasyPreview);
    // Local views are put into the four wizard slots so ActiveListView can be checked for each
    // step.
    TImageGridView wiz1, wiz2, wiz3;
    QTreeView wiz4;
    w->EasyWiz = &wiz1;
    w->EasyWiz2 = &wiz2;
    w->EasyWiz3 = &wiz3;
    w->EasyWiz4 = &wiz4;
    w->pc->setCurrentWidget(w->tsWizard);
    const QAbstractItemView *steps[] = {&wiz1, &wiz2, &wiz3, &wiz4};
    for (int step = 0; step < 4; ++step) {
        w->pcWizard->setCurrentIndex(step);
        EXPECT_EQ(w->ActiveListView(), steps[step]) << step;
    }
    // The slots are cleared while the locals still exist, so the window keeps no pointer to views
    // destroyed at the end of the test.
    w->EasyWiz = w->EasyWiz2 = w->EasyWiz3 = nullptr;
    w->EasyWiz4 = nullptr;
    w->pc->setCurrentWidget(w->tsGuide);
    EXPECT_EQ(w->ActiveListView(), nullptr);
    EXPECT_TRUE(w->GetSelectedItems().isEmpty());
}

TEST_F(ImageViewsTest, SelectByKindSelectsExactlyThatKindInOneChange) {
    auto w = openWindow();
    const QList<quint64> keys = addItems(w->EasyModel, {QStringLiteral("a.jpg"), QStringLiteral("b.tif"),
                                                        QStringLiteral("c.JPEG"), QString(), QStringLiteral("e.NEF")});
    QItemSelectionModel *selection = w->Easy->selectionModel();
    // b.tif and the item without data start selected; the JPEG pass must drop b.tif.
    for (int i : {1, 3})
        selection->select(rowOf(w->Easy, keys[i]), QItemSelectionModel::Select);
    // The spy starts after the first selects so only the action's changes count; a count of one
    // means the whole new selection arrives in a single change.
    QSignalSpy changes(selection, &QItemSelectionModel::selectionChanged);
    w->acSelectJPEG->trigger();
    // a.jpg and c.JPEG both count, whatever the extension's case or spelling, and the item with no
    // data keeps its selection through every kind below.
    EXPECT_EQ(keysOf(w->GetSelectedItems()), (QList<quint64>{keys[0], keys[2], keys[3]}));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(m_log.Lines.contains(QStringLiteral("Selecting JPEG files...")));

    w->actSelectRAW->trigger();
    // Only e.NEF counts as RAW here, so the JPEG items are dropped.
    EXPECT_EQ(keysOf(w->GetSelectedItems()), (QList<quint64>{keys[3], keys[4]}));
    w->actSelectTIFF->trigger();
    EXPECT_EQ(keysOf(w->GetSelectedItems()), (QList<quint64>{keys[1], keys[3]}));

    // Uploading has no image view for it: the log line only.
    w->pc->setCurrentWidget(w->tsUploading);
    m_log.Lines.clear();
    w->acSelectJPEG->trigger();
    EXPECT_EQ(m_log.Lines, QStringList{QStringLiteral("Selecting JPEG files...")});
    // Back on the files page, Easy still holds the TIFF selection, so the pass on Uploading
    // changed nothing in it.
    w->pc->setCurrentWidget(w->tsFiles);
    EXPECT_EQ(keysOf(w->GetSelectedItems()), (QList<quint64>{keys[1], keys[3]}));
}

// ---- Opening and keys ------------------------------------------------------------------------

TEST_F(ImageViewsTest, DoubleClickOpensTheFirstSelectedItemAndOpenEachSelectedOnce) {
    auto w = openWindow();
    const QList<quint64> keys = addItems(w->EasyModel, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                                        QStringLiteral("c.jpg"), QStringLiteral("d.jpg")});
    click(w->Easy, rowOf(w->Easy, keys[1]));
    click(w->Easy, rowOf(w->Easy, keys[2]), Qt::ControlModifier);
    // A Ctrl double click on d.jpg: the item under the mouse is not the one opened.
    const QRect d = w->Easy->visualRect(rowOf(w->Easy, keys[3]));
    // Press, release, double-click, release follows the order of events a real double click
    // produces.
    QTest::mousePress(w->Easy->viewport(), Qt::LeftButton, Qt::ControlModifier, d.center());
    QTest::mouseRelease(w->Easy->viewport(), Qt::LeftButton, Qt::ControlModifier, d.center());
    QTest::mouseDClick(w->Easy->viewport(), Qt::LeftButton, Qt::ControlModifier, d.center());
    QTest::mouseRelease(w->Easy->viewport(), Qt::LeftButton, Qt::ControlModifier, d.center());
    // b comes before c in view order, so b is the first selected and the only file opened.
    EXPECT_EQ(opened(), QStringList{photo(QStringLiteral("b.jpg"))});

    // The popup menu's open action, found by its object name.
    QAction *open = menuAction(w->EasyMenu, "Open1");
    ASSERT_NE(open, nullptr);
    for (const bool report : {false, true}) {
        if (report)
            w->actReport->trigger();
        QItemSelectionModel *selection = w->Easy->selectionModel();
        selection->clearSelection();
        // Selected as d then a but opened as a then d: each selected item once, in view order, in
        // both looks.
        for (int i : {3, 0})
            selection->select(rowOf(w->Easy, keys[i]), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_urls.Urls.clear();
        open->trigger();
        EXPECT_EQ(opened(), (QStringList{photo(QStringLiteral("a.jpg")), photo(QStringLiteral("d.jpg"))})) << report;
    }
}

TEST_F(ImageViewsTest, CtrlEnterAppendsThePathOrDigestOfTheFirstSelectedItem) {
    auto w = openWindow();
    const QList<quint64> keys = addItems(w->EasyModel, {QStringLiteral("a b.jpg"), QStringLiteral("c.jpg")});
    click(w->Easy, rowOf(w->Easy, keys[1]));
    // c is clicked first and a b second, yet a b comes first in view order, so its path is the one
    // appended.
    click(w->Easy, rowOf(w->Easy, keys[0]), Qt::ControlModifier);
    const QString path = QLatin1Char('"') + photo(QStringLiteral("a b.jpg")) + QLatin1Char('"');
    const QString md5 = QLatin1Char('\'') + w->ItemData(rowOf(w->Easy, keys[0]))->MD5 + QLatin1Char('\'');
    // Each case gives the box text before the key, the key and modifiers, and what must be
    // appended: the path follows straight on after -a with or without a space, keypad Enter counts
    // as Return, Ctrl+Shift appends the digest, and the other keys append nothing.
    const struct {
        const char *box;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString appended;
    } cases[] = {
        {"-a ", Qt::Key_Return, Qt::ControlModifier, path},
        {"-a", Qt::Key_Return, Qt::ControlModifier, path},
        {"-a ", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, path},
        {"", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, md5},
        {"-a ", Qt::Key_Return, Qt::NoModifier, QString()},
        {"-a ", Qt::Key_Return, Qt::ShiftModifier, QString()},
        {"-a ", Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, QString()},
        {"-a ", Qt::Key_A, Qt::ControlModifier, QString()},
    };
    for (const auto &c : cases) {
        w->cbCommand->setEditText(QString::fromLatin1(c.box));
        QTest::keyClick(w->Easy, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(w->cbCommand->currentText(), QString::fromLatin1(c.box) + c.appended) << c.box << " " << c.key;
        w->Easy->selectionModel()->select(rowOf(w->Easy, keys[0]), QItemSelectionModel::Select); // Ctrl+A may have changed it
    }

    // A wired wizard view appends its own selection, not Easy's.
    TImageViewModel wizModel;
    TFlatImageViewProxy wizFlat;
    wizFlat.setSourceModel(&wizModel);
    TImageGridView wiz;
    wiz.setModel(&wizFlat);
    SetupThumbnailView(&wiz, QSize(130, 149), QSize(96, 96));
    // WireImageView connects the wizard view to the window's handlers, so Ctrl+Return there reads
    // that view's selection.
    w->WireImageView(&wiz);
    const quint64 x = wizModel.AppendItem(-1, item(QStringLiteral("x.jpg")));
    wiz.selectionModel()->select(wizFlat.mapFromSource(wizModel.IndexOfKey(x)), QItemSelectionModel::Select);
    w->cbCommand->setEditText(QString());
    QTest::keyClick(&wiz, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(w->cbCommand->currentText(), QLatin1Char('"') + photo(QStringLiteral("x.jpg")) + QLatin1Char('"'));
}

TEST_F(ImageViewsTest, SessionKeywordPopupSetsCheckMarksWithoutChangeSignals) {
    auto w = openWindow();
    for (const char *word : {"sky", "sea", "sun"}) {
        auto entry = new QListWidgetItem(QString::fromLatin1(word), w->clbSessionKeywords);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
    }
    // Only sea starts checked, so inverting gives x-x.
    w->clbSessionKeywords->item(1)->setCheckState(Qt::Checked);
    QSignalSpy changed(w->clbSessionKeywords, &QListWidget::itemChanged);
    auto checks = [&] {
        QString marks;
        for (int i = 0; i < 3; ++i)
            marks += w->clbSessionKeywords->item(i)->checkState() == Qt::Checked ? QLatin1Char('x') : QLatin1Char('-');
        return marks;
    };
    menuAction(w->mnuSessionKeywords, "InvertSelection1")->trigger();
    EXPECT_EQ(checks(), QStringLiteral("x-x"));
    menuAction(w->mnuSessionKeywords, "SelectAll1")->trigger();
    EXPECT_EQ(checks(), QStringLiteral("xxx"));
    menuAction(w->mnuSessionKeywords, "SeselectAll1")->trigger();
    EXPECT_EQ(checks(), QStringLiteral("---"));
    // No itemChanged across all three actions, so handlers bound to a check change never run for
    // these bulk changes.
    EXPECT_EQ(changed.count(), 0);
}

// ---- The selection handler -------------------------------------------------------------------

TEST_F(ImageViewsTest, SelectionShowsTheItemInTheStatusBarOnceAndFollowsTheSelectedItem) {
    auto w = openWindow();
    // An empty name gives the photos folder, made so that real files can be written and their
    // sizes read.
    ASSERT_TRUE(QDir().mkpath(photo(QString())));
    for (const char *name : {"a.jpg", "b.jpg"})
        testfiles::writeAll(photo(QString::fromLatin1(name)), QByteArray(100, 'x'));
    const QList<quint64> keys = addItems(w->EasyModel, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    click(w->Easy, rowOf(w->Easy, keys[0]));
    // Panel 3 shows the item's full path, panel 0 the size read from disk.
    EXPECT_EQ(w->StatusPanels[3]->text(), photo(QStringLiteral("a.jpg")));
    EXPECT_EQ(w->StatusPanels[0]->text(), QStringLiteral("100 bytes"));

    // A change that still shows a (b joins the selection, a stays current) reads nothing again:
    // the changed size does not appear.
    testfiles::writeAll(photo(QStringLiteral("a.jpg")), QByteArray(555, 'x'));
    QItemSelectionModel *selection = w->Easy->selectionModel();
    selection->select(rowOf(w->Easy, keys[1]), QItemSelectionModel::Select);
    EXPECT_EQ(w->StatusPanels[3]->text(), photo(QStringLiteral("a.jpg")));
    EXPECT_EQ(w->StatusPanels[0]->text(), QStringLiteral("100 bytes"));
    // b is deselected again so the Ctrl clicks below start from a alone.
    selection->select(rowOf(w->Easy, keys[1]), QItemSelectionModel::Deselect);

    // Ctrl-click b, then Ctrl-click it away: the window shows a, the image still selected.
    click(w->Easy, rowOf(w->Easy, keys[1]), Qt::ControlModifier);
    EXPECT_EQ(w->StatusPanels[3]->text(), photo(QStringLiteral("b.jpg")));
    click(w->Easy, rowOf(w->Easy, keys[1]), Qt::ControlModifier);
    // Dropping b makes a the shown item again, and this time it is read anew, so the 555 bytes
    // written earlier appear.
    EXPECT_EQ(w->StatusPanels[3]->text(), photo(QStringLiteral("a.jpg")));
    EXPECT_EQ(w->StatusPanels[0]->text(), QStringLiteral("555 bytes"));
    // LastSelectedItem holds the index in the image model, not the proxy row.
    EXPECT_EQ(w->LastSelectedItem, QPersistentModelIndex(w->EasyModel->IndexOfKey(keys[0])));

    // The console's Image Data page lists the shown item.
    w->pnlConsole->show();
    // With the console shown on its Image Data page, a click on b fills the Values table with name
    // and value pairs in the expected order.
    w->pcConsole->setCurrentWidget(w->tsImgData);
    click(w->Easy, rowOf(w->Easy, keys[1]));
    const auto data = w->ItemData(rowOf(w->Easy, keys[1]));
    const QStringList expected{QStringLiteral("MD5"), data->MD5, QStringLiteral("File Name"), QStringLiteral("b.jpg"),
                               QStringLiteral("File Path"), photo(QStringLiteral("b.jpg")), QStringLiteral("File Size"),
                               QStringLiteral("100")};
    QStringList values;
    // Each row is read as its two cells, flattened to match the expected list of pairs.
    for (int r = 0; r < w->Values->rowCount(); ++r)
        values << w->Values->item(r, 0)->text() << w->Values->item(r, 1)->text();
    EXPECT_EQ(values, expected);

    // A file gone since it was listed shows no size it no longer has.
    ASSERT_TRUE(QFile::remove(photo(QStringLiteral("a.jpg"))));
    click(w->Easy, rowOf(w->Easy, keys[0]));
    EXPECT_EQ(w->StatusPanels[0]->text(), QStringLiteral("File not found"));
}

TEST_F(ImageViewsTest, DeselectingEverythingClearsThePanelOfTheRightPage) {
    auto w = openWindow();
    const QList<quint64> keys = addItems(w->EasyModel, {QStringLiteral("a.jpg")});
    const QModelIndex a = rowOf(w->Easy, keys[0]);

    click(w->Easy, a);
    ASSERT_TRUE(w->LastSelectedItem.isValid());
    // A tooltip set by hand, so its clearing can only come from the handler for an empty
    // selection.
    w->StockGrid->setToolTip(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    click(w->Easy, a, Qt::ControlModifier);
    EXPECT_TRUE(w->StockGrid->toolTip().isEmpty());
    EXPECT_FALSE(w->LastSelectedItem.isValid());

    // With the extended page current, deselecting must clear the EXIF grid, given three rows by
    // hand to see them go.
    w->pcRight->setCurrentWidget(w->tsExtended);
    click(w->Easy, a);
    w->EXIFGrid->setRowCount(3);
    click(w->Easy, a, Qt::ControlModifier);
    EXPECT_EQ(w->EXIFGrid->rowCount(), 0);
    EXPECT_FALSE(w->LastSelectedItem.isValid());
}

TEST_F(ImageViewsTest, KeywordFilterChecksExactlyTheImagesKeywords) {
    auto w = openWindow();
    // Case one: only the exact case matches, not Sky or SKY; two: the keywords' order does not
    // matter; three: no keywords uncheck every entry; four: a keyword matches a whole entry, not
    // part of sea side.
    const struct {
        QStringList entries;
        QStringList keywords;
        const char *checked;
    } cases[] = {
        {{QStringLiteral("sky"), QStringLiteral("Sky"), QStringLiteral("SKY")}, {QStringLiteral("sky")}, "x--"},
        {{QStringLiteral("sea"), QStringLiteral("sky"), QStringLiteral("tree")}, {QStringLiteral("tree"), QStringLiteral("sea")}, "x-x"},
        {{QStringLiteral("sea"), QStringLiteral("sky")}, {}, "--"},
        {{QStringLiteral("sea side"), QStringLiteral("sea")}, {QStringLiteral("sea")}, "-x"},
    };
    for (const auto &c : cases) {
        w->clbKeyFilter->clear();
        for (const QString &entry : c.entries) {
            auto i = new QListWidgetItem(entry, w->clbKeyFilter);
            i->setFlags(i->flags() | Qt::ItemIsUserCheckable);
            // Every entry starts checked, so each unchecked mark shows the filter cleared it.
            i->setCheckState(Qt::Checked);
        }
        // A fresh spy for each case; CheckKeyFilter must set the marks without itemChanged.
        QSignalSpy changed(w->clbKeyFilter, &QListWidget::itemChanged);
        w->CheckKeyFilter(c.keywords);
        QString marks;
        for (int i = 0; i < w->clbKeyFilter->count(); ++i)
            marks += w->clbKeyFilter->item(i)->checkState() == Qt::Checked ? QLatin1Char('x') : QLatin1Char('-');
        EXPECT_EQ(marks, QString::fromLatin1(c.checked)) << c.keywords.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST_F(ImageViewsTest, AClickWhileAListingRunsStillShowsTheItem) {
    auto w = openWindow();
    const QString folder = m_dir.file(QStringLiteral("photos"));
    QDir().mkpath(folder);
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        testfiles::makeJpeg(folder + QLatin1Char('/') + QString::fromLatin1(name));
    // The listing reads the folder of three JPEGs written just above into EasyModel.
    TFolderProcessor listing(m_cat.stockDB());
    listing.SetListView(w->EasyModel);
    listing.SetImageList(96);
    listing.SetFolder(folder);
    QString clicked;
    // Runs when the listing first lets events through, with its first item in the view.
    QTimer::singleShot(0, w.get(), [&] {
        for (int r = 0; r < w->EasyFlat->rowCount(); ++r) {
            const QModelIndex row = w->EasyFlat->index(r, 0);
            // Header rows are skipped; the first item row is clicked and its full name kept for
            // the check below.
            if (!row.data(TImageViewModel::IsGroupRole).toBool()) {
                clicked = w->ItemData(row)->FullName;
                click(w->Easy, row);
                return;
            }
        }
    });
    // GuardCommand runs the listing; the zero timer fires inside it once the listing lets events
    // through, so the click happens while items are still being added.
    ASSERT_TRUE(GuardCommand(w.get(), [&] { listing.Execute(); }));
    ASSERT_FALSE(clicked.isEmpty());
    // The status bar must still show the clicked file after the listing added the rest.
    EXPECT_EQ(w->StatusPanels[3]->text(), clicked);
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 3);
}

// ---- The Browser page ------------------------------------------------------------------------

TEST_F(ImageViewsTest, PreviewShowsSmallPicturesAtTheirSizeAndFitsLargeOnes) {
    auto w = openWindow();
    w->pc->setCurrentWidget(w->tsBrowser);
    QDir().mkpath(photo(QString()));
    // One picture smaller than the preview, one 4000x1000 far wider than it, and a TIFF.
    testfiles::makeJpeg(photo(QStringLiteral("small.jpg")), 64, 48);
    testfiles::makeJpeg(photo(QStringLiteral("wide.jpg")), 4000, 1000);
    testfiles::makeTiff(photo(QStringLiteral("t.tif")), 40, 30);
    const QList<quint64> keys = addItems(w->EasyPreviewModel, {QStringLiteral("small.jpg"), QStringLiteral("wide.jpg"),
                                                               QStringLiteral("t.tif")});
    click(w->EasyPreview, rowOf(w->EasyPreview, keys[0]));
    // The small picture keeps its own 64x48 and is not scaled up.
    EXPECT_EQ(w->Image->pixmap().size(), QSize(64, 48));

    click(w->EasyPreview, rowOf(w->EasyPreview, keys[1]));
    const QSize room = w->Image->contentsRect().size();
    ASSERT_LT(room.width(), 4000);
    QSize shown = w->Image->pixmap().size();
    // Fitted means one side fills the room while the 4:1 ratio holds within 0.05.
    EXPECT_TRUE(shown.width() == room.width() || shown.height() == room.height()) << shown.width() << "x" << shown.height();
    EXPECT_NEAR(double(shown.width()) / shown.height(), 4.0, 0.05);
    // Fitted again when the window changes size.
    w->resize(w->width() - 200, w->height());
    QCoreApplication::processEvents();
    EXPECT_LT(w->Image->pixmap().width(), shown.width());
    EXPECT_NEAR(double(w->Image->pixmap().width()) / w->Image->pixmap().height(), 4.0, 0.05);

    click(w->EasyPreview, rowOf(w->EasyPreview, keys[2]));
    // For the TIFF the test reads Picture(), the loaded image at 40x30, rather than the shown
    // pixmap.
    EXPECT_EQ(w->Image->Picture().size(), QSize(40, 30));
    // Another page drops the picture.
    w->pc->setCurrentWidget(w->tsFiles);
    EXPECT_TRUE(w->Image->Picture().isNull());
}

TEST_F(ImageViewsTest, PreviewOfWhatCannotBeShownLeavesThePictureEmpty) {
    auto w = openWindow();
    w->pc->setCurrentWidget(w->tsBrowser);
    QDir().mkpath(photo(QString()));
    testfiles::makeJpeg(photo(QStringLiteral("good.jpg")));
    // Files that are no picture, one that is damaged, and missing.jpg, which is never written.
    testfiles::writeAll(photo(QStringLiteral("drawing.eps")), "%!PS-Adobe-3.0 EPSF-3.0\n");
    testfiles::writeAll(photo(QStringLiteral("pack.zip")), "PK\x03\x04");
    testfiles::writeAll(photo(QStringLiteral("damaged.jpg")), "this is text, not a picture\n");
    const QList<quint64> keys =
        addItems(w->EasyPreviewModel, {QStringLiteral("good.jpg"), QStringLiteral("drawing.eps"), QStringLiteral("pack.zip"),
                                       QStringLiteral("missing.jpg"), QStringLiteral("damaged.jpg")});
    // Before each bad file the good one is shown, so an empty picture afterwards proves the bad
    // file cleared it.
    for (int i = 1; i < keys.size(); ++i) {
        click(w->EasyPreview, rowOf(w->EasyPreview, keys[0]));
        ASSERT_FALSE(w->Image->Picture().isNull());
        m_log.Lines.clear();
        click(w->EasyPreview, rowOf(w->EasyPreview, keys[i]));
        const QString name = w->ItemData(rowOf(w->EasyPreview, keys[i]))->FileName;
        EXPECT_TRUE(w->Image->Picture().isNull()) << name.toStdString();
        EXPECT_TRUE(w->Image->pixmap().isNull()) << name.toStdString();
        // A failed load must leave no override cursor behind.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << name.toStdString();
        // Only the damaged JPEG logs, one Cannot load line naming its path; the others log
        // nothing.
        const QStringList expectedLog =
            name == QLatin1String("damaged.jpg") ? QStringList{QStringLiteral("Cannot load ") + photo(name)} : QStringList{};
        QStringList logged;
        for (const QString &line : std::as_const(m_log.Lines))
            logged << line.section(QLatin1Char(':'), 0, 0);
        EXPECT_EQ(logged, expectedLog) << name.toStdString();
    }
}

TEST_F(ImageViewsTest, FilmStripShowsWholeThumbnailsFromTheLeftAndHasTheImageViewsMenu) {
    QDir().mkpath(photo(QString()));
    for (int i = 0; i < 12; ++i)
        testfiles::makeJpeg(photo(QStringLiteral("%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), 60, 40);
    auto w = openWindow();
    w->resize(1000, 700);
    w->pc->setCurrentWidget(w->tsBrowser);
    // A folder listing gives its group a header, which the Images page shows.
    w->pcLeft->setCurrentWidget(w->tsFileTree);
    // Choosing the folder in the file tree starts the listing into EasyPreviewModel; QTRY_COMPARE
    // keeps running events until all 12 are in.
    w->FilesTree->setCurrentIndex(w->FilesTreeModel->index(photo(QString())));
    QTRY_COMPARE(w->EasyPreviewModel->TotalItemCount(), 12);
    // The model does have a visible group with margins, yet the strip below must show no header
    // row.
    ASSERT_TRUE(w->EasyPreviewModel->Group(0).Visible && w->EasyPreviewModel->ShowGroupMargins());
    QCoreApplication::processEvents();
    w->EasyPreview->doItemsLayout();

    // The strip holds the pictures alone, the first at its left edge, each whole without scrolling.
    QAbstractItemModel *strip = w->EasyPreview->model();
    // Twelve rows for twelve items: the strip's model carries no header row.
    ASSERT_EQ(strip->rowCount(), 12);
    const QRect room = w->EasyPreview->viewport()->rect();
    // The first cell starts within 10 pixels of the left edge.
    EXPECT_LT(w->EasyPreview->visualRect(strip->index(0, 0)).left(), 10);
    for (int r = 0; r < strip->rowCount(); ++r) {
        EXPECT_NE(w->ItemData(strip->index(r, 0)), nullptr) << r;
        const QRect cell = w->EasyPreview->visualRect(strip->index(r, 0));
        EXPECT_TRUE(cell.top() >= room.top() && cell.bottom() <= room.bottom()) << r;
    }
    EXPECT_EQ(w->EasyPreview->verticalScrollBar()->maximum(), 0);

    // Its popup menu is the image view's, acting on the strip's selection.
    ASSERT_EQ(w->EasyPreview->contextMenuPolicy(), Qt::CustomContextMenu);
    click(w->EasyPreview, strip->index(3, 0));
    // The menu request is emitted directly at the clicked cell's centre, as a right click would
    // under the custom menu policy.
    emit w->EasyPreview->customContextMenuRequested(w->EasyPreview->visualRect(strip->index(3, 0)).center());
    EXPECT_TRUE(w->EasyMenu->isVisible());
    // The menu is closed and Open1 triggered directly; it acts on the strip's selection, row 3,
    // which is 03.jpg.
    w->EasyMenu->close();
    m_urls.Urls.clear();
    menuAction(w->EasyMenu, "Open1")->trigger();
    EXPECT_EQ(opened(), QStringList{photo(QStringLiteral("03.jpg"))});
}

TEST_F(ImageViewsTest, FilmStripScrollsSidewaysWithTheWheel) {
    auto w = openWindow();
    w->pc->setCurrentWidget(w->tsBrowser);
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QStringLiteral("%1.jpg").arg(i);
    addItems(w->EasyPreviewModel, names);
    QCoreApplication::processEvents();
    w->EasyPreview->doItemsLayout();
    // The strip never shows a vertical bar, so the horizontal bar is the only one a wheel turn can
    // move.
    EXPECT_EQ(w->EasyPreview->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QScrollBar *bar = w->EasyPreview->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    const QPointF at(50, 50);
    // One notch down, an angle delta of -120 on the vertical axis sent to the viewport; the strip
    // must turn it into a scroll to the right.
    QWheelEvent down(at, w->EasyPreview->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w->EasyPreview->viewport(), &down);
    EXPECT_GT(bar->value(), 0);
}

} // namespace
