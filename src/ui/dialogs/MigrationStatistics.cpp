// The migration wizard's statistics steps: the agencies' statistics and the images' figures,
// the latter fetching from the agency's site the picture of an image that was not migrated.
#include "uMigrationWizard.h"

#include "CommandGuard.h"
#include "Exceptions.h"
#include "MigrationRows.h"
#include "OldCatalogue.h"
#include "StockDB.h"
#include "uLog.h"

#include <QCheckBox>
#include <QLocale>
#include <QProgressBar>
#include <QSqlQuery>

namespace {
// A value of a statistics row that cannot be read fails naming its column.
template <typename F> auto readColumn(const QString &column, F read) {
    try {
        return read();
    } catch (const EConvertError &e) {
        throw EConvertError(column + QStringLiteral(" ") + e.message());
    }
}

// A figure of a statistics row: blank is 0, anything else must be a whole number.
int figure(const QSqlRecord &row, const QString &column) {
    return readColumn(column, [&] {
        if (OldText(row, column).trimmed().isEmpty())
            return 0;
        return OldInteger(row, column);
    });
}

// An amount of money: blank is 0; the text as the older program stored it ("$1,234.50").
double money(const QSqlRecord &row, const QString &column) {
    return readColumn(column, [&] {
        const QString text = OldText(row, column).trimmed();
        if (text.isEmpty())
            return 0.0;
        bool ok = false;
        const double value = QLocale::c().toDouble(TfrmMigrationWizard::NormalizeMoney(text), &ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid amount").arg(text));
        return value;
    });
}

// A date of a statistics row: blank is no date.
QDateTime day(const QSqlRecord &row, const QString &column) {
    return readColumn(column, [&] { return OldDate(row, column); });
}
} // namespace

QString TfrmMigrationWizard::NormalizeMoney(const QString &Text) {
    QString t;
    t.reserve(Text.size());
    for (const QChar c : Text)
        if (c != u'$' && !c.isSpace()) // isSpace covers the non-breaking blanks too
            t += c;
    auto isSeparator = [](QChar c) { return c == u'.' || c == u','; };
    const qsizetype dots = t.count(u'.'), commas = t.count(u',');
    // The position of the decimal point among the separators; -1: every separator groups.
    qsizetype decimal = -1;
    if (dots > 0 && commas > 0) {
        decimal = std::max(t.lastIndexOf(u'.'), t.lastIndexOf(u','));
    } else if (dots + commas == 1) {
        const qsizetype at = t.indexOf(dots ? u'.' : u',');
        const QString after = t.mid(at + 1);
        const bool threeDigits =
            after.size() == 3 && std::all_of(after.begin(), after.end(), [](QChar c) { return c.isDigit(); });
        const QString before = t.left(at);
        const bool valueBefore = std::any_of(before.begin(), before.end(), [](QChar c) { return c.isDigit() && c != u'0'; });
        // "1,000" is a thousand; "0.125" and "12.50" have decimals.
        if (!(threeDigits && valueBefore))
            decimal = at;
    }
    QString out;
    out.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isSeparator(t.at(i)))
            out += t.at(i);
        else if (i == decimal)
            out += u'.';
    }
    return out;
}

int TfrmMigrationWizard::StockIdOfImage(const QString &ImageID) {
    if (const auto it = m_stockOfImage.constFind(ImageID); it != m_stockOfImage.constEnd())
        return *it;
    const std::vector<QSqlRecord> rows = OldRows(
        *m_old, QStringLiteral("select * from IMAGE_STOCK where IMAGE_ID = ? order by rowid limit 1"), {ImageID});
    const int stock = rows.empty() ? -1 : OldInteger(rows.front(), QStringLiteral("STOCK_ID"));
    m_stockOfImage.insert(ImageID, stock);
    return stock;
}

QString TfrmMigrationWizard::OldStockName(int OldStockID) {
    const std::vector<QSqlRecord> old =
        OldRows(*m_old, QStringLiteral("select STOCKNAME from STOCK where STOCK_ID = ?"), {OldStockID});
    return old.empty() ? QStringLiteral("none") : OldText(old.front(), QStringLiteral("STOCKNAME"));
}

void TfrmMigrationWizard::statisticsRowNotRead(const QString &row, const std::exception &e) {
    ++m_statisticsUnread;
    AppLog->Add(QStringLiteral("Statistics row not read (%1): %2").arg(row, exceptionMessage(e)));
}

int TfrmMigrationWizard::StatisticsAgency(int OldStockID) {
    if (const auto it = m_statisticsAgency.constFind(OldStockID); it != m_statisticsAgency.constEnd())
        return *it;
    int agency = 0;
    const std::vector<QSqlRecord> old =
        OldRows(*m_old, QStringLiteral("select * from STOCK where STOCK_ID = ?"), {OldStockID});
    if (!old.empty()) {
        const QString name = OldText(old.front(), QStringLiteral("STOCKNAME"));
        // The agency the image step stored the image's state at: a selected agency as the
        // migration makes it, another only when the catalogue has it already.
        agency = StockSelected(name) ? MigrateStock(OldStockID) : m_db.FindStock(name);
    }
    m_statisticsAgency.insert(OldStockID, agency);
    return agency;
}

void TfrmMigrationWizard::MigrateStockStatistics() {
    ProgressBar->setValue(0);
    const std::vector<QSqlRecord> stocks = OldRows(*m_old, QStringLiteral("select * from STOCK order by rowid"));
    ProgressBar->setRange(0, int(stocks.size()));
    try {
        for (const QSqlRecord &stock : stocks) {
            if (!Step())
                return;
            const int oldId = OldInteger(stock, QStringLiteral("STOCK_ID"));
            const QString name = OldText(stock, QStringLiteral("STOCKNAME"));
            if (!StockSelected(name))
                continue;
            const int newId = MigrateStock(oldId);
            if (newId <= 0)
                continue; // never statistics for agency 0
            const std::vector<QSqlRecord> rows =
                OldRows(*m_old, QStringLiteral("select * from STOCKINFO where STOCK_ID = ? order by rowid"), {oldId});
            for (const QSqlRecord &row : rows) {
                // Each row fills a record of its own: a blank figure is 0, a blank date none.
                TStockInfo info;
                info.STOCK_ID = newId;
                try {
                    info.DATE_REC = day(row, QStringLiteral("DATE_REC"));
                    info.MONTHBALANCE = money(row, QStringLiteral("MONTHBALANCE"));
                    info.TOTALBALANCE = money(row, QStringLiteral("TOTALBALANCE"));
                    info.MONTHDOWNLOADS = figure(row, QStringLiteral("MONTHDOWNLOADS"));
                    info.TOTALDOWNLOADS = figure(row, QStringLiteral("TOTALDOWNLOADS"));
                    info.UPLOADS = figure(row, QStringLiteral("UPLOADS"));
                    info.ACCEPTED = figure(row, QStringLiteral("ACCEPTED"));
                    info.REJECTED = figure(row, QStringLiteral("REJECTED"));
                } catch (const std::exception &e) {
                    // An unreadable row is skipped alone, and said.
                    statisticsRowNotRead(QStringLiteral("agency %1, date %2").arg(name, OldText(row, QStringLiteral("DATE_REC"))), e);
                    continue;
                }
                if (m_db.UpdateStockInfo(info))
                    ++m_statisticsRows;
                ProcessMessages();
            }
        }
    } catch (const std::exception &) {
        AppLog->Add(QStringLiteral("1.x database without statistics info"));
    }
}

void TfrmMigrationWizard::MigrateImageStatistics() {
    ProgressBar->setValue(0);
    try {
        int count = 0;
        {
            QSqlQuery total = m_old->Query(QStringLiteral("select count(*) from IMAGE_TRACKING2"));
            if (total.next())
                count = total.value(0).toInt();
        }
        ProgressBar->setRange(0, count);
        QSqlQuery rows = m_old->Query(QStringLiteral("select * from IMAGE_TRACKING2 order by DATE_REC"));
        while (rows.next()) {
            if (!Step(true))
                break;
            const QSqlRecord row = rows.record();
            // Each row fills a record of its own: a blank figure is 0, a blank date none.
            TTrackRecord rec;
            QString oldMd5;
            try {
                rec.IMAGE_ID = OldText(row, QStringLiteral("IMAGE_ID"));
                oldMd5 = OldText(row, QStringLiteral("MD5"));
                rec.DOWNLOADS = figure(row, QStringLiteral("DOWNLOADS"));
                rec.VIEWS = figure(row, QStringLiteral("VIEWS"));
                rec.RATING = OldText(row, QStringLiteral("RATING")).trimmed();
                rec.EARNINGS = money(row, QStringLiteral("EARNINGS"));
                rec.DATE_REC = day(row, QStringLiteral("DATE_REC"));
            } catch (const std::exception &e) {
                // An unreadable row is skipped alone, and said.
                QString agency;
                try {
                    agency = OldStockName(StockIdOfImage(rec.IMAGE_ID));
                } catch (const std::exception &) {
                    agency = QStringLiteral("unknown");
                }
                statisticsRowNotRead(QStringLiteral("image %1, MD5 %2, agency %3").arg(rec.IMAGE_ID, oldMd5, agency), e);
                continue;
            }
            const int oldStock = StockIdOfImage(rec.IMAGE_ID);
            rec.STOCK_ID = StatisticsAgency(oldStock);
            if (rec.STOCK_ID <= 0)
                continue; // an agency neither selected nor known: passed over
            rec.MD5 = NewMD5ByOld(oldMd5);
            if (rec.MD5.isEmpty()) {
                const TStockImageSource *source = ImageSourceOf(oldStock);
                const QString site = source && cbLoad->isChecked() ? SiteRoot(*source, oldStock) : QString();
                if (site.isEmpty()) {
                    memo(QStringLiteral("Lost MD5 value ") + oldMd5 + QStringLiteral(". File not found. Image ID ") +
                         rec.IMAGE_ID);
                    m_lost.insert(oldMd5);
                    continue;
                }
                rec.MD5 = FetchAbsentImage(*source, site, rec.STOCK_ID, rec.IMAGE_ID, oldMd5);
                if (rec.MD5.isEmpty()) {
                    if (!m_cancel)
                        m_lost.insert(oldMd5);
                    continue;
                }
            }
            // An identifier whose picture another identifier's image is: its figures go to that image.
            const QString shared = m_sharedPicture.value(QString::number(rec.STOCK_ID) + u'/' + rec.IMAGE_ID);
            Defer(
                [this, rec, shared] {
                    if (shared.isEmpty() ? m_db.AddTracking(rec) : m_db.AddImageTracking(shared, rec))
                        ++m_statisticsRows;
                },
                DeferredRows);
        }
        FlushWrites();
    } catch (const std::exception &) {
        // The rows before stay stored.
        try {
            FlushWrites();
        } catch (const std::exception &) {
        }
        AppLog->Add(QStringLiteral("1.x database without image tracking table"));
    }
}
