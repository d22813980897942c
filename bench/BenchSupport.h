#pragma once
// Shared by the catalogue benchmarks: a fresh catalogue in a temporary folder, a wall-clock
// timer, and a run of the sqlite3 shell as the floor to compare against.
#include "CatalogueConnection.h"
#include "Dialogs.h"
#include "SecretStore.h"
#include "StockDB.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <sqlite3.h>

class BenchCatalogue {
public:
    // forShell: the text columns use SQLite's own NOCASE collation, so the sqlite3 shell (which
    // does not know ours) can change every table; the floor it measures is the same.
    explicit BenchCatalogue(bool forShell = false)
        : m_name(QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QString schema = CatalogueSchema();
        if (forShell)
            schema.replace(QStringLiteral("COLLATE UNOCASE"), QStringLiteral("COLLATE NOCASE"));
        CreateCatalogue(file(), schema);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        OpenCatalogueConnection(db, file());
        stockDB = std::make_unique<TStockDBPro>(db, std::make_shared<TMemorySecretStore>());
    }
    ~BenchCatalogue() {
        stockDB.reset();
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QString file() const { return m_dir.filePath(QStringLiteral("KalvoStockPro.dat")); }
    QString folder() const { return m_dir.path(); }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    std::unique_ptr<TStockDBPro> stockDB;

private:
    QTemporaryDir m_dir;
    QString m_name;
};

// Answers the folder picker with one folder; nothing else is asked.
class BenchDialogs : public IDialogs {
public:
    QString Folder;
    void ShowMessage(const QString &) override {}
    TMsgDlgBtn MessageDlg(const QString &, TMsgDlgType, TMsgDlgButtons) override { return TMsgDlgBtn::OK; }
    bool BrowseForFolder(const QString &, QString &folder) override {
        folder = Folder;
        return true;
    }
    QStringList OpenFiles(const QString &, const QString &, const QString &, bool) override { return {}; }
    QString SaveFile(const QString &, const QString &, const QString &) override { return {}; }
};

// Milliseconds that the work takes.
template <typename F> double timeMs(F &&work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

// Runs the sqlite3 shell on the file with the SQL on its standard input; returns the time in ms,
// or a negative value when the shell failed.
inline double sqliteShellMs(const QString &file, const QByteArray &sql, QByteArray *output = nullptr) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), {file});
    if (!p.waitForStarted())
        return -1;
    p.write(sql);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    if (output)
        *output = out;
    if (p.exitCode() != 0 || !err.isEmpty()) {
        std::fprintf(stderr, "sqlite3: %s\n", err.constData());
        return -1;
    }
    return ms;
}

inline void printRatio(const char *what, double ours, double floor, double target) {
    const double ratio = floor > 0 ? ours / floor : 0;
    std::printf("%s: %.1f ms, sqlite3 shell %.1f ms, ratio %.2f (target <= %g) %s\n", what, ours, floor, ratio,
                target, ratio <= target ? "OK" : "SLOW");
}

// The best of a few runs: the least disturbed by other work on the machine.
template <typename F> double bestOf(int runs, F &&run) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const double ms = run();
        if (ms < 0)
            return ms;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

// Counts the statements the catalogue connection runs while it lives (each run of a prepared
// statement counts), so a benchmark can print how many a step costs.
class StatementCounter {
public:
    explicit StatementCounter(const QSqlDatabase &db) {
        const QVariant v = db.driver()->handle();
        if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
            m_db = *static_cast<sqlite3 *const *>(v.constData());
        if (m_db)
            sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementCounter::count, this);
    }
    ~StatementCounter() {
        if (m_db)
            sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
    }
    StatementCounter(const StatementCounter &) = delete;
    StatementCounter &operator=(const StatementCounter &) = delete;
    long long Count() const { return m_count; }

private:
    static int count(unsigned, void *self, void *, void *) {
        ++static_cast<StatementCounter *>(self)->m_count;
        return 0;
    }
    sqlite3 *m_db = nullptr;
    long long m_count = 0;
};
