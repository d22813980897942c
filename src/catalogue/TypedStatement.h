#pragma once
// A statement the user typed (the console's SQL page), run on the catalogue connection so that it
// can neither hang the window nor leave the connection in a state the program's own statements
// do not expect. User-interface thread only.
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

struct TTypedStatementResult {
    // The statement has result columns (a SELECT, a PRAGMA that reports, ... RETURNING).
    bool HasRows = false;
    QStringList Columns;
    QList<QVariantList> Rows; // at most the cap
    bool MoreRows = false;    // the statement had rows beyond the cap, left unread
    // Rows the statement inserted, changed or deleted (0 for a statement that writes no rows).
    qint64 Changed = 0;
};

// Runs one statement. Its rows are read up to rowCap and the statement is finished, so none stays
// open on the connection. A statement still running after timeLimitMs is interrupted. A statement
// that leaves a transaction open (BEGIN, SAVEPOINT) has it rolled back: the program's next write
// would otherwise join it and be lost at exit. Throws EDatabaseError with SQLite's reason (and
// for the cases above, which one).
TTypedStatementResult RunTypedStatement(QSqlDatabase &db, const QString &sql, int rowCap, int timeLimitMs);
