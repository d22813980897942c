#pragma once
// The metadata panel's and the keyword commands' tests: the real window on the Metadata page,
// JPEGs made on the spot (each with a picture of its own, so each has its own digest), their
// records in the thumbnail view, clicks on it, and the files read back with exiftool.
#include "MainWindowFixture.h"

#include "MainSessionTargets.h"
#include "uImageView.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QRadioButton>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTreeWidget>

class MetadataFixture : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        writeIni("[MainWindow]\nState=1\n"); // not a first run: the Images page shows
        QDir().mkpath(photo(QString()));
        AlternativeMeta = false;
    }
    void TearDown() override {
        AlternativeMeta = false;
        MainWindowFixture::TearDown();
    }

    QString photo(const QString &name) const { return m_dir.file(QStringLiteral("photos/") + name); }

    // A JPEG of its own picture, with metadata written by exiftool.
    QString image(const QString &name, const QStringList &exiftoolArgs = {}) {
        const QString path = photo(name);
        testfiles::makeJpeg(path, 64, 48, QColor::fromHsv((m_images++ * 37) % 360, 200, 200));
        if (!exiftoolArgs.isEmpty())
            testfiles::exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q")} +
                                exiftoolArgs + QStringList{path});
        return path;
    }
    // Damages a JPEG as other programs' test suites do: bytes that are no segment stand before
    // its scan. exiftool still reads and writes it; the program's own readers do not.
    static void damageJpeg(const QString &path) {
        QByteArray bytes = testfiles::readAll(path);
        const qsizetype sos = bytes.lastIndexOf(QByteArray("\xFF\xDA", 2));
        ASSERT_GT(sos, 0);
        bytes.insert(sos, QByteArray("\0\0garbage", 9));
        testfiles::writeAll(path, bytes);
    }
    // exiftool's arguments that set the IPTC keywords and the XMP subjects to comma lists.
    static QStringList keywordArgs(const QString &iptc, const QString &xmp) {
        QStringList args{QStringLiteral("-sep"), QStringLiteral(",")};
        if (!iptc.isEmpty())
            args << QStringLiteral("-IPTC:Keywords=") + iptc;
        if (!xmp.isEmpty())
            args << QStringLiteral("-XMP:Subject=") + xmp;
        return args;
    }
    // The record of a view item for a file; a catalogued one is registered and carries its MD5.
    std::shared_ptr<TImageData> record(const QString &path, bool catalogued = true, bool withMd5 = true) {
        auto d = std::make_shared<TImageData>();
        const QFileInfo info(path);
        d->FileName = info.fileName();
        d->FilePath = info.absolutePath() + QLatin1Char('/');
        d->FullName = path;
        d->FileSize = info.size();
        if (catalogued) {
            const QString md5 = FileMD5(path);
            StockDBPro->AddImage(path, md5);
            if (withMd5)
                d->MD5 = md5;
        }
        return d;
    }
    quint64 add(TfrmMain *w, const std::shared_ptr<TImageData> &data) {
        TViewItem item;
        item.Captions = {data->FileName};
        item.Data = data;
        return w->EasyModel->AppendItem(-1, item);
    }
    std::unique_ptr<TfrmMain> metadataWindow() {
        auto w = openWindow();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        w->pcRight->setCurrentWidget(w->tsMetadata);
        return w;
    }
    static QModelIndex rowOf(QAbstractItemView *view, quint64 key) {
        QAbstractItemModel *model = view->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(TImageViewModel::KeyRole).toULongLong() == key)
                return model->index(r, 0);
        return {};
    }
    static void click(QAbstractItemView *view, quint64 key, Qt::KeyboardModifiers modifiers = {}) {
        QCoreApplication::processEvents();
        view->doItemsLayout();
        const QModelIndex index = rowOf(view, key);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
    }
    // Tags as exiftool reads them (-j: text comes back exactly, line breaks included).
    static QJsonObject tags(const QString &path, const QStringList &names) {
        QStringList args{QStringLiteral("-j")};
        for (const QString &n : names)
            args << QLatin1Char('-') + n;
        const QString out = testfiles::exiftool(args + QStringList{path});
        return QJsonDocument::fromJson(out.toUtf8()).array().at(0).toObject();
    }
    static QString tag(const QString &path, const QString &group, const QString &name) {
        return tags(path, {group + QLatin1Char(':') + name}).value(name).toVariant().toString();
    }
    // A list tag's value as exiftool's -j gives it (one item comes as a plain value).
    static QStringList listOf(const QJsonValue &v) {
        if (v.isUndefined())
            return {};
        if (!v.isArray())
            return {v.toVariant().toString()};
        QStringList items;
        for (const QJsonValue &item : v.toArray())
            items << item.toVariant().toString();
        return items;
    }
    static QStringList listTag(const QString &path, const QString &group, const QString &name) {
        return listOf(tags(path, {group + QLatin1Char(':') + name}).value(name));
    }
    QStringList iptcKeywords(const QString &path) const { return listTag(path, QStringLiteral("IPTC"), QStringLiteral("Keywords")); }
    QStringList xmpSubjects(const QString &path) const { return listTag(path, QStringLiteral("XMP"), QStringLiteral("Subject")); }
    int valueRows(const QString &md5) const {
        return m_cat.scalar(QStringLiteral("select count(*) from IPTC where MD5 = ?"), {md5}).toInt() +
               m_cat.scalar(QStringLiteral("select count(*) from XMP where MD5 = ?"), {md5}).toInt();
    }
    // The keywords the catalogue links to an image, sorted.
    QStringList linkedKeywords(const QString &md5) const {
        QSqlQuery q(m_cat.db());
        q.prepare(QStringLiteral("select k.KEYWORD from IMAGE_KEYWORD i join KEYWORDS k on k.KEYWORD_ID = i.KEYWORD_ID "
                                 "where i.MD5 = ?"));
        q.addBindValue(md5);
        EXPECT_TRUE(q.exec());
        QStringList keywords;
        while (q.next())
            keywords << q.value(0).toString();
        keywords.sort(Qt::CaseInsensitive);
        return keywords;
    }
    // The texts of a check list's entries, and "x" for each checked entry, "-" for each other.
    static QStringList itemTexts(const QListWidget *list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        return items;
    }
    static QString checkMarks(const QListWidget *list) {
        QString marks;
        for (int i = 0; i < list->count(); ++i)
            marks += list->item(i)->checkState() == Qt::Checked ? QLatin1Char('x') : QLatin1Char('-');
        return marks;
    }
    static QStringList keywordItems(TfrmMain *w) { return itemTexts(w->clbKeywords); }
    static QString checkMarks(TfrmMain *w) { return checkMarks(w->clbKeywords); }
    static void check(TfrmMain *w, const QStringList &keywords) {
        for (int i = 0; i < w->clbKeywords->count(); ++i)
            w->clbKeywords->item(i)->setCheckState(keywords.contains(w->clbKeywords->item(i)->text()) ? Qt::Checked
                                                                                                      : Qt::Unchecked);
    }

    static QListWidgetItem *filterEntry(TfrmMain *w, const QString &keyword) {
        for (int i = 0; i < w->clbKeyFilter->count(); ++i)
            if (w->clbKeyFilter->item(i)->text() == keyword)
                return w->clbKeyFilter->item(i);
        return nullptr;
    }
    // A mouse click on the check box of the keyword's entry on the keyword filter page. The mark
    // changes, unless markStays (a write that fails puts it back at once).
    static void toggleFilter(TfrmMain *w, const QString &keyword, bool markStays = false) {
        QListWidget *list = w->clbKeyFilter;
        QListWidgetItem *item = filterEntry(w, keyword);
        ASSERT_TRUE(item) << keyword.toStdString();
        list->scrollToItem(item);
        const QModelIndex index = list->model()->index(list->row(item), 0);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualRect(index);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = item->text();
        option.checkState = item->checkState();
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        const Qt::CheckState before = item->checkState();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
        if (!markStays) {
            ASSERT_NE(item->checkState(), before)
                << "the click missed the check box of " << keyword.toStdString();
        }
    }

    // A keyword the keyword selector offers (the filter page in front, as the selector) and the
    // session chosen in the sessions list offers, for the commands that write it.
    void offerKeyword(TfrmMain *w, const QString &keyword) {
        StockDBPro->AddImageKeywords(record(image(QStringLiteral("offers-%1.jpg").arg(keyword)))->MD5, {keyword});
        const int session = StockDBPro->NewSession(keyword);
        StockDBPro->AddSessionKeywords(keyword, session);
        w->FillSessionLists();
        for (int i = 0; i < w->lvSessions->topLevelItemCount(); ++i) {
            TSession s;
            if (TSessionListWidget::SessionOf(w->lvSessions->topLevelItem(i), s) && s.id == session)
                w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(i));
        }
        ASSERT_GT(w->clbSessionKeywords->count(), 0);
        w->pcLeft->setCurrentWidget(w->tsKeyFilter);
        w->LoadKeywordFilter();
        w->rbKeyworder->click();
        ASSERT_TRUE(filterEntry(w, keyword)) << keyword.toStdString();
    }

    int m_images = 0;
};
