#pragma once
// Reading rows of the older catalogue's copy for the migration steps. A column the row lacks
// fails as it did in the older engine (EDatabaseError), and a value that is not of the column's
// kind fails with EConvertError; NULL reads as zero, an empty text or no date.
#include <QDateTime>
#include <QSqlRecord>
#include <QString>
#include <QVariantList>
#include <vector>

class TOldCatalogue;

// Every row of a statement on the older catalogue, read at once (the steps count them first).
std::vector<QSqlRecord> OldRows(const TOldCatalogue &old, const QString &sql, const QVariantList &values = {});
QVariant OldValue(const QSqlRecord &row, const QString &column);
QString OldText(const QSqlRecord &row, const QString &column);
// The text, or an empty one when the row lacks the column.
QString OldOptionalText(const QSqlRecord &row, const QString &column);
int OldInteger(const QSqlRecord &row, const QString &column);
bool OldYes(const QSqlRecord &row, const QString &column); // any non-zero number is yes
// A date as the copy holds it ("yyyy-MM-dd HH:mm:ss.zzz" local time); invalid when empty.
QDateTime OldDate(const QSqlRecord &row, const QString &column);
