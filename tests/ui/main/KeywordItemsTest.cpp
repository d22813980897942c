// A keyword another program stored is one keyword on every path of the window: each command that
// writes keywords (or any metadata) runs on a file exiftool keyworded with commas, quotes, letter
// case twins, non-Latin text, a leading "-", a ";", a line break and a tab; afterwards exiftool reads every item
// whole in both blocks, the file's digest is the catalogue's for its path, and that record holds
// the file's keywords, its state and its session.
#include "MetadataFixture.h"

#include "FakeInputQuery.h"
#include "FileKeywords.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace {

const QStringList Foreign{QStringLiteral("Smith, John"), QStringLiteral("12\" vinyl"), QStringLiteral("plain"),
                          QStringLiteral("Plain"),       QString::fromUtf8("Łódź 東京"), QStringLiteral("-lead"),
                          QStringLiteral("a;b"),         QStringLiteral("two\nlines"), QStringLiteral("tab\there")};

class KeywordItemsTest : public MetadataFixture {
protected:
    // exiftool's arguments that store each item as one keyword of a block (no -sep: nothing is
    // split), the IPTC block in UTF-8.
    static QStringList itemArgs(const QStringList &iptc, const QStringList &xmp) {
        QStringList args{QStringLiteral("-IPTC:CodedCharacterSet=UTF8")};
        for (const QString &k : iptc)
            args << QStringLiteral("-IPTC:Keywords=") + k;
        for (const QString &k : xmp)
            args << QStringLiteral("-XMP-dc:Subject=") + k;
        return args;
    }
    static QStringList texts() {
        return {QStringLiteral("-IPTC:ObjectName=Title, \"quoted\""), QStringLiteral("-XMP-dc:Title=Title, \"quoted\""),
                QStringLiteral("-IPTC:Caption-Abstract=Two\nlines"), QStringLiteral("-XMP-dc:Description=Two\nlines"),
                QStringLiteral("-IPTC:CopyrightNotice=(c) Smith; all"), QStringLiteral("-XMP-dc:Rights=(c) Smith; all")};
    }
    static QStringList without(QStringList list, const QStringList &gone) {
        for (const QString &g : gone)
            list.removeAll(g);
        return list;
    }
    static void press(QRadioButton *button) {
        QStyleOptionButton option;
        option.initFrom(button);
        QTest::mouseClick(button, Qt::LeftButton, {},
                          button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button).center());
    }
    // The keywords a catalogue record should link for a file's blocks: each once, case ignored.
    static QStringList rowsFor(const QStringList &iptc, const QStringList &xmp) {
        QStringList rows = MergeKeywordItems(MergeKeywordItems({}, iptc), xmp);
        rows.sort(Qt::CaseInsensitive);
        return rows;
    }
    FakeInputQuery m_prompt;
};

TEST_F(KeywordItemsTest, EveryWritingCommandKeepsForeignKeywordsWholeAndReKeysTheRecord) {
    QStringList sorted = Foreign;
    SortStringArray(sorted);
    QStringList moved = Foreign;
    moved.move(5, 4); // "-lead" one place up
    QStringList edited = Foreign;
    edited.replace(edited.indexOf(QStringLiteral("a;b")), QStringLiteral("a and b"));
    const QStringList plus{QStringLiteral("sea")};

    struct Row {
        const char *name;
        QStringList iptc, xmp;                                    // the file as exiftool keyworded it
        std::function<void(TfrmMain *)> command; // through the window
        QStringList iptcAfter, xmpAfter;
        QStringList other = {}; // the keywords of a second image selected with it
        bool selector = false;  // the keyword filter page in selector mode, before the images are listed
    };
    const std::vector<Row> rows = {
        {"keyword box", Foreign, Foreign,
         [](TfrmMain *w) {
             QTest::keyClicks(w->edtKeywords, QStringLiteral("sea, PLAIN"));
             QTest::keyClick(w->edtKeywords, Qt::Key_Return);
         },
         Foreign + plus, Foreign + plus},
        {"keyword box, built-in writer", Foreign, Foreign,
         [](TfrmMain *w) {
             AlternativeMeta = true;
             w->edtKeywords->setText(QStringLiteral("sea; smith, john"));
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
         },
         Foreign + plus + QStringList{QStringLiteral("smith"), QStringLiteral("john")}, Foreign},
        {"selector add", Foreign, Foreign,
         [this](TfrmMain *w) {
             toggleFilter(w, QStringLiteral("sea"));
         },
         Foreign + plus, Foreign + plus, {}, true},
        {"selector remove", Foreign, Foreign,
         [this](TfrmMain *w) {
             {
                 const QSignalBlocker quiet(w->clbKeyFilter);
                 filterEntry(w, QStringLiteral("plain"))->setCheckState(Qt::Checked);
             }
             toggleFilter(w, QStringLiteral("plain"));
         },
         without(Foreign, {QStringLiteral("plain"), QStringLiteral("Plain")}),
         without(Foreign, {QStringLiteral("plain"), QStringLiteral("Plain")}), {}, true},
        {"delete", Foreign, Foreign,
         [](TfrmMain *w) {
             check(w, {QStringLiteral("Smith, John"), QStringLiteral("12\" vinyl"), QStringLiteral("plain")});
             w->actDeleteKeywords->trigger();
         },
         without(Foreign, {QStringLiteral("Smith, John"), QStringLiteral("12\" vinyl"), QStringLiteral("plain")}),
         without(Foreign, {QStringLiteral("Smith, John"), QStringLiteral("12\" vinyl"), QStringLiteral("plain")})},
        {"edit", Foreign, Foreign,
         [this](TfrmMain *w) {
             w->clbKeywords->item(6)->setSelected(true);
             m_prompt.Answers = {QStringLiteral("a and b")};
             w->actEditKeyword->trigger();
         },
         edited, edited},
        {"sort", Foreign, Foreign, [](TfrmMain *w) { w->actSort->trigger(); }, sorted, sorted},
        {"move up and save", Foreign, Foreign,
         [](TfrmMain *w) {
             check(w, {QStringLiteral("-lead")});
             w->actMoveUp->trigger();
             QTest::mouseClick(w->btnSave, Qt::LeftButton);
         },
         moved, moved},
        {"session keywords", Foreign, Foreign,
         [](TfrmMain *w) {
             w->pcLeft->setCurrentWidget(w->tsSessions);
             QTreeWidgetItem *session = w->lvSessions->topLevelItem(0);
             ASSERT_TRUE(session);
             w->lvSessions->setCurrentItem(session);
             w->LoadSessionKeywords();
             w->Easy->selectAll();
             for (int i = 0; i < w->clbSessionKeywords->count(); ++i)
                 w->clbSessionKeywords->item(i)->setCheckState(Qt::Checked);
             w->actAddkeywordsToSession->trigger();
         },
         Foreign + plus, Foreign + plus},
        {"XMP and IPTC synchronize", Foreign, {}, [](TfrmMain *w) { w->actXMP_IPTC->trigger(); },
         Foreign, Foreign},
        {"synchronize keywords", Foreign, Foreign.mid(0, 5), [](TfrmMain *w) { w->actSynKeywords->trigger(); },
         Foreign + plus, Foreign.mid(0, 5) + plus, plus},
        {"paste of keywords only", Foreign, Foreign,
         [](TfrmMain *w) {
             QGuiApplication::clipboard()->setText(QStringLiteral("Keywords: sea, smith, john\n"));
             w->actPasteMetadata->trigger();
         },
         Foreign + plus + QStringList{QStringLiteral("smith"), QStringLiteral("john")},
         Foreign + plus + QStringList{QStringLiteral("smith"), QStringLiteral("john")}},
        {"clear XMP", Foreign, Foreign, [](TfrmMain *w) { w->actClearXMP->trigger(); }, Foreign, {}},
        {"clear IPTC", Foreign, Foreign, [](TfrmMain *w) { w->actClearIPTC->trigger(); }, {}, Foreign},
        {"status export", Foreign, Foreign, [](TfrmMain *w) { w->actExportIPTCData->trigger(); },
         Foreign, Foreign},
    };
    m_cat.exec(QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (1, 'Agency')"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AlternativeMeta = false;
        m_cat.exec(QStringLiteral("delete from SESSION_KEYWORD"));
        m_cat.exec(QStringLiteral("delete from SESSIONS"));
        const QString path = image(QStringLiteral("f%1.jpg").arg(m_images), itemArgs(row.iptc, row.xmp) + texts());
        const QJsonObject textsBefore =
            tags(path, {QStringLiteral("IPTC:ObjectName"), QStringLiteral("IPTC:Caption-Abstract"),
                        QStringLiteral("IPTC:CopyrightNotice"), QStringLiteral("XMP:Title"),
                        QStringLiteral("XMP:Description"), QStringLiteral("XMP:Rights")});
        // Catalogued as registration leaves it: its keywords, a state, a session with a keyword.
        const std::shared_ptr<TImageData> data = record(path);
        const QString before = data->MD5;
        StockDBPro->SetImageKeywords(before, GetCarriedKeywords(path));
        StockDBPro->AddSessionKeywords(QStringLiteral("sea"), StockDBPro->NewSession(QStringLiteral("Shoot")));
        const int session = StockDBPro->FindSession(QStringLiteral("Shoot"));
        StockDBPro->AddImageToSession(session, before, path);
        StockDBPro->UpdateImageState(1, before, 2);

        auto w = metadataWindow();
        if (row.selector) {
            w->pcLeft->setCurrentWidget(w->tsKeyFilter);
            press(w->rbKeyworder);
        }
        click(w->Easy, add(w.get(), data));
        ASSERT_EQ(keywordItems(w.get()), row.xmp.size() < row.iptc.size() ? row.iptc : row.xmp);
        if (!row.other.isEmpty()) {
            // A second catalogued image selected with it.
            const QString second = image(QStringLiteral("o%1.jpg").arg(m_images), itemArgs(row.other, row.other));
            click(w->Easy, add(w.get(), record(second)), Qt::ShiftModifier);
        }
        row.command(w.get());
        EXPECT_EQ(logLines(QStringLiteral("; sender: ")), QStringList());

        EXPECT_EQ(iptcKeywords(path), row.iptcAfter) << iptcKeywords(path).join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(xmpSubjects(path), row.xmpAfter) << xmpSubjects(path).join(QLatin1Char('|')).toStdString();
        const QString md5 = FileMD5(path);
        EXPECT_NE(md5, before);
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(MD5) from IMAGES where FullName = ?"), {path}).toString(), md5);
        QStringList linked = linkedKeywords(md5);
        for (QString &k : linked)
            k = k.toCaseFolded();
        QStringList expected = rowsFor(row.iptcAfter, row.xmpAfter);
        for (QString &k : expected)
            k = k.toCaseFolded();
        linked.sort();
        expected.sort();
        EXPECT_EQ(linked, expected);
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = 1"), {md5}).toInt(), 2);
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_SESSION where MD5 = ? and session_id = ?"),
                               {md5, session})
                      .toInt(),
                  1);
        // The texts are untouched by every keyword command, the paste of a keyword line included.
        if (QByteArrayView(row.name).startsWith("clear"))
            continue;
        EXPECT_EQ(tags(path, {QStringLiteral("IPTC:ObjectName"), QStringLiteral("IPTC:Caption-Abstract"),
                              QStringLiteral("IPTC:CopyrightNotice"), QStringLiteral("XMP:Title"),
                              QStringLiteral("XMP:Description"), QStringLiteral("XMP:Rights")}),
                  textsBefore);
    }
}

TEST_F(KeywordItemsTest, ThePanelListsAndCountsTheStoredItems) {
    auto w = metadataWindow();
    const QString path = image(QStringLiteral("p.jpg"), itemArgs(Foreign, Foreign.mid(0, 2)));
    click(w->Easy, add(w.get(), record(path)));
    // The longer block, item by item as stored.
    EXPECT_EQ(keywordItems(w.get()), Foreign);
    EXPECT_EQ(w->lbCount->text(), QString::number(Foreign.size()));

    // A keyword holding a comma, deleted from the panel, is gone; the rest stays.
    check(w.get(), {QStringLiteral("Smith, John")});
    w->actDeleteKeywords->trigger();
    EXPECT_EQ(keywordItems(w.get()), Foreign.mid(1));
    EXPECT_EQ(w->lbCount->text(), QString::number(Foreign.size() - 1));

    // The catalogue, which followed the file, keeps a keyword with a line break or a tab as one
    // keyword; the keyword filter lists it once and, checked, lists the image.
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    const QStringList entries = itemTexts(w->clbKeyFilter);
    for (const QString &keyword : {QStringLiteral("two\nlines"), QStringLiteral("tab\there")})
        EXPECT_EQ(entries.count(keyword), 1) << entries.join(QLatin1Char('|')).toStdString();
    for (const QString &piece : {QStringLiteral("two"), QStringLiteral("lines"), QStringLiteral("tab"), QStringLiteral("here")})
        EXPECT_FALSE(entries.contains(piece)) << piece.toStdString();
    toggleFilter(w.get(), QStringLiteral("two\nlines"));
    ASSERT_EQ(w->EasyModel->TotalItemCount(), 1);
    EXPECT_EQ(w->EasyModel->Group(0).Items.front().Data->FullName, path);
}

} // namespace
