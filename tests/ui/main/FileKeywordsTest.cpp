// The file routines of the main window's unit: the supported files below a folder.
#include "FileKeywords.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(FileKeywordsTest, FolderWalkSkipsDotEntriesAndLinkedFoldersAndVisitsWhatItCounts) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir root(tmp.path());
    for (const char *folder : {"sub", ".h", "sub/deeper"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    for (const char *file : {"a.jpg", "b.txt", "sub/c.NEF", ".h/d.jpg", ".e.jpg", "sub/deeper/B.tif", "sub/deeper/a.JPG"})
        testfiles::writeAll(root.filePath(QString::fromLatin1(file)), "x");
    // A link back to the parent would make a loop if it were followed; a link to a file counts.
    ASSERT_TRUE(QFile::link(root.path(), root.filePath(QStringLiteral("sub/up"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("a.jpg")), root.filePath(QStringLiteral("sub/z.jpg"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("gone.jpg")), root.filePath(QStringLiteral("broken.jpg"))));

    QStringList visited;
    EXPECT_TRUE(ForEachSupportedFile(root.path(), [&](const QString &file) {
        visited << root.relativeFilePath(file);
        return true;
    }));
    // Depth first, each folder's entries by name.
    EXPECT_EQ(visited.join(u','), QStringLiteral("a.jpg,sub/c.NEF,sub/deeper/B.tif,sub/deeper/a.JPG,sub/z.jpg"));
    EXPECT_EQ(GetFilesCount(root.path()), visited.size());

    // Stopping ends the walk at every depth.
    QStringList firstTwo;
    EXPECT_FALSE(ForEachSupportedFile(root.path(), [&](const QString &file) {
        firstTwo << root.relativeFilePath(file);
        return firstTwo.size() < 2;
    }));
    EXPECT_EQ(firstTwo.join(u','), QStringLiteral("a.jpg,sub/c.NEF"));

    EXPECT_EQ(GetFilesCount(root.filePath(QStringLiteral("missing"))), 0);
}

} // namespace
