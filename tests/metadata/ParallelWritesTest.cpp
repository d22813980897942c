// The built-in IPTC and XMP writers on separate files at once, each thread with readers of its
// own, as the window's commands and the benchmark run them (also under ThreadSanitizer).
#include "OrderedJobs.h"
#include "TestSupport.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uXMP.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A tag of exiftool's JSON as items (one value comes as a plain value).
QStringList items(const QJsonValue &v) {
    // An array gives one string per item and a single value gives one item. A missing tag gives an
    // empty list, so it never equals an expected one-item list.
    QStringList out;
    if (v.isArray())
        for (const QJsonValue &item : v.toArray())
            out << item.toVariant().toString();
    else if (!v.isUndefined())
        out << v.toVariant().toString();
    return out;
}

TEST(ParallelWritesTest, FourWritersOnFiftyFilesEachWriteTheirOwnFileAndARefusalStopsNoOther) {
    // Fifty small JPEGs, each with its own hue, and exiftool seeds every file's XMP with the
    // subject "old", so each file has a packet the XMP manager can load and save.
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 50; ++i)
        paths << testfiles::makeJpeg(dir.filePath(QStringLiteral("w%1.jpg").arg(i, 2, 10, QLatin1Char('0'))),
                                     64, 48, QColor::fromHsv(i * 7, 200, 200));
    testfiles::exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                                    QStringLiteral("-XMP:Subject=old")} +
                        paths);
    // One file is made read-only, and its bytes are kept to prove that the refused write left them
    // untouched.
    const int refused = 17;
    QFile::setPermissions(paths[refused], QFile::ReadOwner | QFile::ReadGroup);
    const QByteArray refusedBytes = testfiles::readAll(paths[refused]);

    // Each file gets its own keyword and title into IPTC, and its keyword into XMP as well.
    QStringList errors;
    {
        // When no room is left, the oldest result is taken before a new job is given. The test
        // relies on TakeNext returning results in the order the jobs were given, so errors[i]
        // belongs to paths[i].
        TOrderedJobs<QString> jobs(ParallelFileWrites);
        for (int i = 0; i < 50; ++i) {
            if (!jobs.HasRoom())
                errors << jobs.TakeNext();
            jobs.Give([path = paths[i], i] {
                try {
                    // Each job has its own reader and XMP manager, so no metadata object is shared
                    // between threads.
                    TimgData reader(255);
                    reader.ReadMetadata(path);
                    // A file without IPTC gets a new record first, and the segment is parsed
                    // before tags are set on it.
                    if (!reader.IptcPresent())
                        reader.NewIPTC();
                    TIPTCdata *iptc = reader.Iptc();
                    iptc->ParseSegment();
                    iptc->SetTagByName("Keywords", QStringLiteral("k%1").arg(i));
                    iptc->SetTagByName("ObjectName", QStringLiteral("title %1").arg(i));
                    iptc->WriteToJpeg(path);
                    TXMPManager xmp;
                    xmp.LoadFromFile(path);
                    xmp.AddKeyword(QStringLiteral("k%1").arg(i));
                    xmp.Save();
                    return QString();
                } catch (const EKalvoError &e) {
                    return e.message();
                }
            });
        }
        while (!jobs.Empty())
            errors << jobs.TakeNext();
    }

    // Every job returned a result, so none of them was lost.
    ASSERT_EQ(errors.size(), 50);
    const QJsonArray read =
        QJsonDocument::fromJson(testfiles::exiftool(QStringList{QStringLiteral("-q"), QStringLiteral("-j"),
                                                                QStringLiteral("-IPTC:Keywords"),
                                                                QStringLiteral("-IPTC:ObjectName"),
                                                                QStringLiteral("-XMP:Subject")} +
                                                    paths)
                                    .toUtf8())
            .array();
    ASSERT_EQ(read.size(), 50);
    for (int i = 0; i < 50; ++i) {
        const QJsonObject tags = read[i].toObject();
        // The refused file's message names its path and says read-only, and its bytes are
        // unchanged.
        if (i == refused) {
            EXPECT_TRUE(errors[i].contains(paths[i]) && errors[i].contains(QStringLiteral("read-only")))
                << errors[i].toStdString();
            EXPECT_EQ(testfiles::readAll(paths[i]), refusedBytes);
            continue;
        }
        EXPECT_TRUE(errors[i].isEmpty()) << i << ": " << errors[i].toStdString();
        EXPECT_EQ(items(tags.value(QStringLiteral("Keywords"))), QStringList{QStringLiteral("k%1").arg(i)})
            << i;
        EXPECT_EQ(tags.value(QStringLiteral("ObjectName")).toString(), QStringLiteral("title %1").arg(i))
            << i;
        // The new keyword is added after exiftool's "old", not in its place.
        EXPECT_EQ(items(tags.value(QStringLiteral("Subject"))),
                  (QStringList{QStringLiteral("old"), QStringLiteral("k%1").arg(i)}))
            << i;
    }
}

} // namespace
