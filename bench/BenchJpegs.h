#pragma once
// Shared by the metadata benchmarks: a program folder with the metadata tool, large JPEGs of
// noise, numbered copies of one JPEG (each its own digest), and a timed run of a reference tool.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace benchjpegs {

// Makes home the program folder (and the data home) of this run: tools/exiftool linked to
// Debian's, a folder photos/, and settings that mark it as not the first run.
inline bool SetUpProgramFolder(const QString &home) {
    qputenv("KALVOSTOCK_HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral("xdg")).toUtf8());
    QDir dir(home);
    dir.mkpath(QStringLiteral("tools"));
    dir.mkpath(QStringLiteral("photos"));
    if (!QFile::link(QStringLiteral("/usr/bin/exiftool"), dir.filePath(QStringLiteral("tools/exiftool"))))
        return false;
    QFile ini(dir.filePath(QStringLiteral("KalvoStock.ini")));
    return ini.open(QIODevice::WriteOnly) && ini.write("[MainWindow]\nState=1\n") >= 0;
}

// A JPEG of about the wanted size: noise compresses badly, so its size follows its area.
inline QByteArray BigJpeg(qint64 wantedBytes) {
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
// two share a digest (the catalogue would take them for one image); then syncs.
inline bool WriteNumberedCopies(const QByteArray &jpeg, const QStringList &files) {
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

// Runs a program to its end with no input and its output dropped; the time in ms, negative (after
// a line on stderr) when it failed.
inline double ToolMs(const QString &program, const QStringList &args) {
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

// A JPEG of about the wanted size written to path, with the keyword list set on both sides by
// exiftool; its bytes, empty when a step failed.
inline QByteArray KeywordedJpeg(const QString &path, qint64 wantedBytes, const QString &keywords) {
    {
        QFile f(path);
        const QByteArray big = BigJpeg(wantedBytes);
        if (!f.open(QIODevice::WriteOnly) || f.write(big) != big.size())
            return {};
    }
    if (ToolMs(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                            QStringLiteral("-sep"), QStringLiteral(","),
                                            QStringLiteral("-IPTC:Keywords=") + keywords,
                                            QStringLiteral("-XMP:Subject=") + keywords, path}) < 0)
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The numbered file names photos/IMG_0000.jpg ... below home.
inline QStringList PhotoNames(const QString &home, int count) {
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QDir(home).filePath(QStringLiteral("photos/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    return files;
}

// One line of a benchmark of many JPEGs against one run of exiftool (target: within 2x).
inline void PrintToolRatio(const char *what, int count, qint64 mb, double ours, double floor, double target = 2) {
    const double ratio = ours / floor;
    std::printf("%s, %d JPEGs of %lld MB: %.0f ms, exiftool %.0f ms, ratio %.2f (target <= %g) %s\n", what, count,
                (long long)mb, ours, floor, ratio, target, ratio <= target ? "OK" : "SLOW");
}

} // namespace benchjpegs
