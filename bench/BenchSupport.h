#pragma once
// Shared by the benchmarks: a fresh catalogue in a temporary folder, a wall-clock timer, a run of
// the sqlite3 shell or of another program as the floor to compare against, and large JPEGs.
#include "CatalogueConnection.h"
#include "SecretStore.h"
#include "StockDB.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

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
    std::printf("%s: %.1f ms, sqlite3 shell %.1f ms, ratio %.2f (target <= %.0f) %s\n", what, ours, floor, ratio,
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

namespace benchfiles {
// A JPEG of about the wanted size: noise compresses badly, so its size follows its area.
inline QByteArray bigJpeg(qint64 wantedBytes) {
    int side = 512;
    for (;;) {
        QImage img(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y)
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(img.scanLine(y)), side);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "JPEG", 95);
        if (bytes.size() >= wantedBytes || side >= 8192)
            return bytes;
        side = int(side * std::sqrt(double(wantedBytes) / bytes.size()) * 1.02) + 8;
    }
}

// Writes the files afresh from the JPEG, each with an APP15 segment of its own number so that no
// two share a digest, and flushes them to disk.
inline bool writeNumberedCopies(const QByteArray &jpeg, const QStringList &files) {
    for (int i = 0; i < files.size(); ++i) {
        QByteArray bytes = jpeg;
        QByteArray mark("\xFF\xEF\x00\x06", 4);
        for (int shift : {24, 16, 8, 0})
            mark += char(i >> shift);
        bytes.insert(2, mark);
        QFile f(files[i]);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    ::sync();
    return true;
}

// Milliseconds a run of the program takes (standard input closed, output dropped); negative when
// it failed.
inline double programMs(const QString &program, const QStringList &args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// A program folder for a benchmark of the main window, named by KALVOSTOCK_HOME (the
// application-data folder below it too): tools/exiftool links to Debian's, photos/ is made, and
// the settings say the program ran before, so the window opens on the Images page.
inline bool makeWindowHome(const QTemporaryDir &home) {
    qputenv("KALVOSTOCK_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("xdg")).toUtf8());
    QDir(home.path()).mkpath(QStringLiteral("tools"));
    QDir(home.path()).mkpath(QStringLiteral("photos"));
    if (!QFile::link(QStringLiteral("/usr/bin/exiftool"), home.filePath(QStringLiteral("tools/exiftool"))))
        return false;
    QFile ini(home.filePath(QStringLiteral("KalvoStock.ini")));
    return ini.open(QIODevice::WriteOnly) && ini.write("[MainWindow]\nState=1\n") >= 0;
}

// The paths of count files below photos/ of the folder.
inline QStringList photoPaths(const QTemporaryDir &home, int count) {
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << home.filePath(QStringLiteral("photos/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    return files;
}

// A large JPEG with the keywords "sky,beach,sea" in IPTC and XMP, as a camera workflow leaves
// them, made in workFile; empty when exiftool failed.
inline QByteArray keywordedJpeg(const QString &workFile, qint64 wantedBytes) {
    {
        QFile f(workFile);
        const QByteArray big = bigJpeg(wantedBytes);
        if (!f.open(QIODevice::WriteOnly) || f.write(big) != big.size())
            return {};
    }
    if (programMs(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                               QStringLiteral("-sep"), QStringLiteral(","),
                                               QStringLiteral("-IPTC:Keywords=sky,beach,sea"),
                                               QStringLiteral("-XMP:Subject=sky,beach,sea"), workFile}) < 0)
        return {};
    QFile f(workFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One line of a benchmark of many JPEGs against one run of exiftool (target: within 2x).
inline void printToolRatio(const char *what, int count, qint64 mb, double ours, double floor) {
    const double ratio = ours / floor;
    std::printf("%s, %d JPEGs of %lld MB: %.0f ms, exiftool %.0f ms, ratio %.2f (target <= 2) %s\n", what, count,
                (long long)mb, ours, floor, ratio, ratio <= 2 ? "OK" : "SLOW");
}
} // namespace benchfiles
