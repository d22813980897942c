/*
 * Reads rows of the older catalogue's copy into records and converts their values by column name.
 * OldValue is the one lookup that throws when the column is absent; the text, integer, yes/no and
 * date readers build on it, while OldOptionalText does its own lookup and never throws.
 */
#include "MigrationRows.h"

#include "Exceptions.h"
#include "OldCatalogue.h"
#include "StockDB.h"

#include <QRegularExpression>
#include <QSqlQuery>

// The query is walked to its end here, so every record is held before the caller uses any.
std::vector<QSqlRecord> OldRows(const TOldCatalogue &old, const QString &sql, const QVariantList &values) {
    QSqlQuery q = old.Query(sql, values);
    std::vector<QSqlRecord> rows;
    while (q.next())
        rows.push_back(q.record());
    return rows;
}

QVariant OldValue(const QSqlRecord &row, const QString &column) {
    const int i = row.indexOf(column);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(column));
    return row.value(i);
}

QString OldText(const QSqlRecord &row, const QString &column) { return OldValue(row, column).toString(); }

QString OldOptionalText(const QSqlRecord &row, const QString &column) {
    const int i = row.indexOf(column);
    return i < 0 ? QString() : row.value(i).toString();
}

int OldInteger(const QSqlRecord &row, const QString &column) {
    const QVariant v = OldValue(row, column);
    if (v.isNull())
        return 0;
    // The text is tried first and the number second. For example, "12" gives 12 and 3.0 gives 3,
    // while "3.5" or "3000000000" reach the throw.
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (ok && n >= INT_MIN && n <= INT_MAX)
        return int(n);
    const double d = v.toDouble(&ok);
    if (ok && d == double(qlonglong(d)) && d >= INT_MIN && d <= INT_MAX)
        return int(d);
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
}

bool OldYes(const QSqlRecord &row, const QString &column) {
    const QVariant v = OldValue(row, column);
    bool ok = false;
    // A text that is not a number, such as "yes", reads as no.
    const double d = v.toDouble(&ok);
    return ok && d != 0;
}

QDateTime OldDate(const QSqlRecord &row, const QString &column) {
    const QVariant v = OldValue(row, column);
    const QString text = v.toString().trimmed();
    if (v.isNull() || text.isEmpty())
        return {};
    QDateTime date = SqlToDateTime(text);
    // SqlToDateTime is tried first, then each form in turn until one yields a valid date.
    for (const char *form : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        if (date.isValid())
            break;
        date = QDateTime::fromString(text, QString::fromLatin1(form));
    }
    // ISO 8601's end of a day, "24:00:00", is the next day's midnight.
    static const QRegularExpression endOfDay(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}) 24:00(:00(\\.0+)?)?$"));
    // This runs only when nothing else parsed the text. For example, "2020-12-31 24:00" becomes
    // 2021-01-01 00:00, and an impossible day is left invalid and throws.
    if (const QRegularExpressionMatch m = endOfDay.match(text); !date.isValid() && m.hasMatch()) {
        const QDate next = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd")).addDays(1);
        date = next.isValid() ? next.startOfDay() : QDateTime();
    }
    if (!date.isValid())
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return date;
}
