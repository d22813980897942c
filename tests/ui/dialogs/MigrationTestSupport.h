#pragma once
// What the migration tests stand on: a current catalogue, older catalogues built as SQLite files
// from SQL text, small JPEGs, a moved-image finder of the test's own, an in-memory log, and the
// wizard opened on an older catalogue.
#include "CommandGuard.h"
#include "OldCatalogue.h"
#include "SecretStore.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "uImgDialog.h"
#include "uLog.h"
#include "uMigrationWizard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

// The older catalogue's seven tables as the wizard reads them.
inline const QString OldCatalogueSchema = QStringLiteral(
    "create table IMAGES (FilePath text, FileName text, MD5 text);"
    "create table IMAGE_STOCK (MD5 text, STOCK_ID integer, STATE_ID integer, UPLOAD_DATE datetime,"
    " UPLOAD_COMMENT text, IMAGE_ID text);"
    "create table IMAGE_CATEGORY (MD5 text, CATEGORY_ID text);"
    "create table CATEGORY (CATEGORY_ID text, CNAME text);"
    "create table STOCK (STOCK_ID integer, STOCKNAME text, FTPURL text, URL text, LOGIN text, PASSWRD text,"
    " HTTPLOGIN text, HTTPUPLOAD text, INITIALFOLDER text, ENABLED bit, FTPENABLED bit);"
    "create table STOCKINFO (STOCK_ID integer, DATE_REC datetime, MONTHBALANCE text, TOTALBALANCE text,"
    " MONTHDOWNLOADS text, TOTALDOWNLOADS text, UPLOADS text, ACCEPTED text, REJECTED text);"
    "create table IMAGE_TRACKING2 (IMAGE_ID text, MD5 text, DOWNLOADS text, VIEWS text, RATING text,"
    " EARNINGS text, DATE_REC datetime);");

class MigrationFixture : public ::testing::Test {
protected:
    QString path(const QString &name) const { return QDir(m_files.path()).filePath(name); }
    QString write(const QString &name, const QByteArray &bytes) const {
        testfiles::writeAll(path(name), bytes);
        return path(name);
    }
    // An older catalogue: the seven tables, then the statements of sql.
    QString oldCatalogue(const QString &name, const QString &sql) const {
        return testfiles::sqliteFile(path(name), OldCatalogueSchema + sql);
    }
    // A small JPEG below the photo folder (its folders made as needed).
    QString photo(const QString &relative, const QColor &color) const {
        const QString file = QDir(m_photos.path()).filePath(relative);
        QDir().mkpath(QFileInfo(file).path());
        return testfiles::makeJpeg(file, 64, 48, color);
    }

    std::unique_ptr<TfrmMigrationWizard> openWizard(const QString &file) {
        auto wizard = std::make_unique<TfrmMigrationWizard>(m_cat.stockDB(), m_finder);
        m_dialogs.FilesToOpen = {file};
        QTest::mouseClick(wizard->Button1, Qt::LeftButton);
        EXPECT_NE(wizard->OldCatalogue(), nullptr) << m_log.lines().join(u'\n').toStdString();
        return wizard;
    }
    // Next: the steps run to their end (or stop) inside the click.
    static void run(TfrmMigrationWizard &wizard) { QTest::mouseClick(wizard.btnNext, Qt::LeftButton); }

    // The report's lines before its closing summary.
    static QStringList reportLines(const TfrmMigrationWizard &wizard) {
        QStringList lines = wizard.Memo->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(lines.isEmpty());
        if (!lines.isEmpty())
            lines.removeLast();
        return lines;
    }
    // The report's last line: what the run did.
    static QString summary(const TfrmMigrationWizard &wizard) {
        const QStringList lines = wizard.Memo->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }

    // The agencies of clbStock, each followed by "+" when checked.
    static QString checkedAgencies(const TfrmMigrationWizard &wizard) {
        QStringList rows;
        for (int i = 0; i < wizard.clbStock->count(); ++i)
            rows << wizard.clbStock->item(i)->text() +
                        (wizard.clbStock->item(i)->checkState() == Qt::Checked ? QStringLiteral("+") : QString());
        return rows.join(u',');
    }
    static void setChecked(TfrmMigrationWizard &wizard, const QString &agency, bool checked) {
        for (QListWidgetItem *item : wizard.clbStock->findItems(agency, Qt::MatchExactly))
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }

    qlonglong count(const QString &table) const {
        return m_cat.scalar(QStringLiteral("select count(*) from ") + table).toLongLong();
    }
    // The agency rows: STOCK_ID|MD5|STATE_ID|UPLOAD_COMMENT|UPLOAD_DATE|IMAGE_ID in insertion order.
    QStringList stateRows() const {
        QSqlQuery q(m_cat.db());
        q.exec(QStringLiteral("select STOCK_ID, MD5, STATE_ID, UPLOAD_COMMENT, coalesce(UPLOAD_DATE, '<null>'),"
                              " IMAGE_ID from IMAGE_STOCK order by IMAGE_STOCK_ID"));
        QStringList rows;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < 6; ++i)
                values << q.value(i).toString();
            rows << values.join(u'|');
        }
        return rows;
    }
    // The MD5s of the session of that name, sorted; empty when there is none.
    QStringList sessionImages(const QString &session) const {
        QSqlQuery q(m_cat.db());
        q.prepare(QStringLiteral("select MD5 from IMAGE_SESSION where session_id ="
                                 " (select id from SESSIONS where SESSION_NAME = ?) order by MD5"));
        q.addBindValue(session);
        q.exec();
        QStringList md5s;
        while (q.next())
            md5s << q.value(0).toString();
        return md5s;
    }
    static QStringList sorted(QStringList list) {
        std::sort(list.begin(), list.end());
        return list;
    }

    TestCatalogue m_cat;
    FakeDialogs m_dialogs;
    CapturedLog m_log;
    TMovedImageFinder m_finder;
    QTemporaryDir m_files;
    QTemporaryDir m_photos;
};
