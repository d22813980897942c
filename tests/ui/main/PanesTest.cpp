// The panes follow the files and the views on the real window: after every command that writes,
// the Metadata panel, the Info labels and the status bar show what the file holds now (read back
// with exiftool); a pane whose image left the view is emptied; a session's "Items" follow its
// listing.
#include "MetadataFixture.h"

#include "MainSessionTargets.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

namespace {

class PanesTest : public MetadataFixture {
protected:
    // What the panel must show for a file: its XMP subjects, or its IPTC keywords when they are
    // more; the XMP title, else the IPTC object name.
    struct TShown {
        QStringList keywords;
        QString title;
    };
    TShown inFile(const QString &path) const {
        const QStringList iptc = iptcKeywords(path), xmp = xmpSubjects(path);
        const QString xmpTitle = tag(path, QStringLiteral("XMP"), QStringLiteral("Title"));
        return {xmp.size() < iptc.size() ? iptc : xmp,
                xmpTitle.isEmpty() ? tag(path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")) : xmpTitle};
    }
    static QString sizeShown(const QString &path) {
        return QString::number(QFileInfo(path).size()) + QStringLiteral(" bytes");
    }
    static void selectorMode(TfrmMain *w) {
        w->rbKeyworder->setChecked(true);
        w->rbKeyworderClick();
    }
    static QTreeWidgetItem *sessionItem(QTreeWidget *list, int id) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            TSession s;
            if (TSessionListWidget::SessionOf(list->topLevelItem(i), s) && s.id == id)
                return list->topLevelItem(i);
        }
        return nullptr;
    }
};

TEST_F(PanesTest, TheMetadataPanelAndTheStatusBarShowWhatTheFileHoldsAfterEveryCommand) {
    const QString path = image(QStringLiteral("a.jpg"), keywordArgs(QStringLiteral("sea,sky"), QStringLiteral("sea,sky")) +
                                                            QStringList{QStringLiteral("-XMP:Title=Dawn")});
    const auto data = record(path);
    StockDBPro->AddImageKeywords(data->MD5, {QStringLiteral("sea"), QStringLiteral("sky"), QStringLiteral("cloud")});
    auto w = metadataWindow();
    // The keyword selector's page in front: it empties the view when it opens.
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    selectorMode(w.get());
    const quint64 key = add(w.get(), data);
    click(w->Easy, key);
    ASSERT_EQ(keywordItems(w.get()), (QStringList{QStringLiteral("sea"), QStringLiteral("sky")}));

    struct Case {
        const char *name;
        std::function<void()> run;
    };
    auto trigger = [&w](QAction *action) { return [action] { action->trigger(); }; };
    auto paste = [&w](const char *text) {
        return [&w, text] {
            QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
            w->actPasteMetadata->trigger();
        };
    };
    const Case cases[] = {
        {"the selector removes a keyword", [&w] { toggleFilter(w.get(), QStringLiteral("sky")); }},
        {"the selector adds a keyword", [&w] { toggleFilter(w.get(), QStringLiteral("cloud")); }},
        {"keywords typed",
         [&w] {
             w->edtKeywords->setText(QStringLiteral("beach, a much longer keyword than the others"));
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
         }},
        {"title through the built-in writer",
         [&w] {
             AlternativeMeta = true;
             w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("Noon"), w->GetSelectedData());
             AlternativeMeta = false;
         }},
        {"delete keywords",
         [&w] {
             check(w.get(), {QStringLiteral("sea")});
             w->actDeleteKeywords->trigger();
         }},
        {"sort", trigger(w->actSort)},
        {"paste", paste("Title: Dusk\nKeywords: zebra, apple\n")},
        {"clear XMP", trigger(w->actClearXMP)},
        {"XMP and IPTC synchronisation", trigger(w->actXMP_IPTC)},
        {"clear IPTC", trigger(w->actClearIPTC)},
    };
    for (const Case &c : cases) {
        const QByteArray before = testfiles::readAll(path);
        c.run();
        ASSERT_NE(testfiles::readAll(path), before) << c.name << ": the command wrote nothing";
        const TShown shown = inFile(path);
        // Once Sort ran, the list shows the keywords sorted.
        QStringList items = keywordItems(w.get()), expected = shown.keywords;
        items.sort(Qt::CaseInsensitive);
        expected.sort(Qt::CaseInsensitive);
        EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString()) << c.name;
        EXPECT_EQ(w->lbCount->text(), QString::number(shown.keywords.size())) << c.name;
        EXPECT_EQ(w->edtCaption->text(), shown.title) << c.name;
        EXPECT_EQ(w->StatusPanels[0]->text(), sizeShown(path)) << c.name;
        EXPECT_EQ(w->StatusPanels[3]->text(), path) << c.name;
    }
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
}

TEST_F(PanesTest, TheInfoLabelsShowWhatTheFileHoldsAfterACommand) {
    const QString path = image(QStringLiteral("a.jpg"), keywordArgs(QStringLiteral("sea"), QString()) +
                                                            QStringList{QStringLiteral("-IPTC:ObjectName=Old"),
                                                                        QStringLiteral("-IPTC:Caption-Abstract=Was")});
    auto w = metadataWindow();
    w->pcRight->setCurrentWidget(w->tsInfo);
    click(w->Easy, add(w.get(), record(path)));
    ASSERT_EQ(w->lblIPTCCaption->text(), QStringLiteral("Old"));

    QGuiApplication::clipboard()->setText(QStringLiteral("ObjectName: New\nCaption-Abstract: Is\nKeywords: a, b, c\n"));
    w->actPasteMetadata->trigger();
    EXPECT_EQ(w->lblIPTCCaption->text(), QStringLiteral("New"));
    EXPECT_EQ(w->lblIPTCDescription->text(), QStringLiteral("Is"));
    EXPECT_EQ(w->lblKywordsCount->text(), QStringLiteral("Keywords: 4"));
    EXPECT_EQ(w->StatusPanels[0]->text(), sizeShown(path));

    w->actClearIPTC->trigger();
    // The XMP side the paste wrote is what the labels fall back on.
    EXPECT_EQ(w->lblIPTCCaption->text(), QStringLiteral("New"));
    EXPECT_EQ(w->lblKywordsCount->text(), QStringLiteral("Keywords: 3"));
    EXPECT_EQ(w->StatusPanels[0]->text(), sizeShown(path));
}

TEST_F(PanesTest, APaneWhoseImageLeftTheViewIsEmptied) {
    const QString a = image(QStringLiteral("a.jpg"), keywordArgs(QStringLiteral("sea"), QStringLiteral("sea")) +
                                                         QStringList{QStringLiteral("-IPTC:ObjectName=Ship")});
    StockDBPro->AddImageKeywords(record(a)->MD5, {QStringLiteral("sea")});
    auto w = metadataWindow();
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);

    auto showFirst = [&w] {
        w->Easy->doItemsLayout();
        QTest::mouseClick(w->Easy->viewport(), Qt::LeftButton, {},
                          w->Easy->visualRect(w->Easy->model()->index(0, 0)).center());
    };
    for (QWidget *page : {w->tsInfo, w->tsMetadata}) {
        w->pcRight->setCurrentWidget(page);
        // The filter lists a; the user shows it.
        toggleFilter(w.get(), QStringLiteral("sea"));
        ASSERT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("a.jpg")});
        showFirst();
        ASSERT_EQ(w->StatusPanels[3]->text(), a);
        ASSERT_FALSE(w->StatusPanels[0]->text().isEmpty());
        // The last mark goes: the view is empty, and so is every pane.
        toggleFilter(w.get(), QStringLiteral("sea"));
        ASSERT_EQ(w->EasyModel->TotalItemCount(), 0);
        EXPECT_EQ(w->StatusPanels[3]->text(), QString());
        EXPECT_EQ(w->StatusPanels[0]->text(), QString());
        EXPECT_EQ(w->lblIPTCCaption->text(), QString());
        EXPECT_EQ(w->lblKywordsCount->text(), QString());
        EXPECT_EQ(w->edtCaption->text(), QString());
        EXPECT_EQ(w->clbKeywords->count(), 0);
        EXPECT_EQ(w->edtCaption->isEnabled(), page != w->tsMetadata);
        EXPECT_FALSE(w->LastSelectedItem.isValid());
    }

    // A refusal said in the status bar stays when the view empties.
    toggleFilter(w.get(), QStringLiteral("sea"));
    showFirst();
    w->ShowRefusal(QStringLiteral("Nothing pasted: a refusal"));
    toggleFilter(w.get(), QStringLiteral("sea"));
    EXPECT_EQ(w->StatusPanels[3]->text(), QStringLiteral("Nothing pasted: a refusal"));
}

TEST_F(PanesTest, ASessionsItemsFollowItsListingInBothLists) {
    const int id = StockDBPro->NewSession(QStringLiteral("Shoot"));
    StockDBPro->AddFileToSession(id, image(QStringLiteral("a.jpg")));
    auto w = openWindow();
    QTreeWidgetItem *item = sessionItem(w->lvSessions, id);
    ASSERT_TRUE(item);
    w->lvSessions->setCurrentItem(item);
    ASSERT_EQ(item->text(1), QStringLiteral("1"));

    // Files dropped on the window join the selected session: both lists count them.
    w->WMDropFiles({image(QStringLiteral("b.jpg")), image(QStringLiteral("c.jpg"))});
    EXPECT_EQ(sessionItem(w->lvSessions, id)->text(1), QStringLiteral("3"));
    EXPECT_EQ(sessionItem(w->lvSessions2, id)->text(1), QStringLiteral("3"));

    // Another road added an image meanwhile; the session combo's listing shows it, and so do
    // the counts.
    StockDBPro->AddFileToSession(id, image(QStringLiteral("d.jpg")));
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    selectorMode(w.get());
    const int index = w->cbSessions->findText(QStringLiteral("Shoot"), Qt::MatchStartsWith);
    ASSERT_GE(index, 0);
    w->cbSessionsChange(index);
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 4);
    EXPECT_EQ(sessionItem(w->lvSessions, id)->text(1), QStringLiteral("4"));
    EXPECT_EQ(sessionItem(w->lvSessions2, id)->text(1), QStringLiteral("4"));
}

} // namespace
