// The frame of every rewrite of a user's file: the file a link names is written and the link stays,
// the new file takes the old one's mode, owner, group and extended attributes, a refused or failed
// write leaves the old file and nothing beside it, and a hard link becomes a file of its own.
#include "Exceptions.h"
#include "FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct stat statOf(const QString &path) {
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

TReplaceSteps writing(const QByteArray &bytes) {
    TReplaceSteps steps;
    steps.Write = [bytes](const QString &, const QString &newFile) { WriteNewFile(newFile, newFile, bytes); };
    return steps;
}

// Everything in the folder, dot-entries too, but the given names.
QStringList leftovers(const QString &folder, const QStringList &expected) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &e : expected)
        names.removeAll(e);
    return names;
}

} // namespace

TEST(FileWrite, TheFileALinkNamesIsWrittenAndKeepsItsModeOwnerGroupAndAttributes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("lib")));
    const QString target = dir.filePath(QStringLiteral("lib/target.jpg")), link = dir.filePath(QStringLiteral("link.jpg"));
    writeAll(target, "old");
    ASSERT_TRUE(QFile::link(QStringLiteral("lib/target.jpg"), link));
    const QByteArray native = QFile::encodeName(target);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(native.constData(), 4242, 4343), 0);
    }
    const bool attributes = ::setxattr(native.constData(), "user.kalvo", "mark", 4, 0) == 0;

    EXPECT_TRUE(ReplaceFile(link, writing("new")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    EXPECT_EQ(readAll(target), "new");
    const struct stat after = statOf(target);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(after.st_uid, 4242u);
        EXPECT_EQ(after.st_gid, 4343u);
    }
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(native.constData(), "user.kalvo", value, sizeof value), 4);
        EXPECT_STREQ(value, "mark");
    }
    EXPECT_EQ(leftovers(dir.filePath(QStringLiteral("lib")), {QStringLiteral("target.jpg")}), QStringList());
}

TEST(FileWrite, ARefusedOrFailedWriteLeavesTheOldFileAndNothingBesideIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.jpg"));
    writeAll(file, "old");
    const ino_t inode = statOf(file).st_ino;

    TReplaceSteps refused = writing("new");
    refused.Check = [](const QString &, const QString &) -> bool { throw EInOutError(QStringLiteral("no")); };
    EXPECT_THROW(ReplaceFile(file, refused), EInOutError);

    TReplaceSteps failing;
    failing.Write = [](const QString &, const QString &newFile) {
        WriteNewFile(newFile, newFile, "half");
        throw EInOutError(QStringLiteral("the tool died"));
    };
    EXPECT_THROW(ReplaceFile(file, failing), EInOutError);

    // Nothing made, or nothing changed: the file is not touched.
    TReplaceSteps nothing;
    nothing.Write = [](const QString &, const QString &) {};
    EXPECT_FALSE(ReplaceFile(file, nothing));
    TReplaceSteps same = writing("new");
    same.Check = [](const QString &, const QString &) { return false; };
    EXPECT_FALSE(ReplaceFile(file, same));

    // A read-only file: refused, or written and made writable.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    EXPECT_THROW(ReplaceFile(file, writing("new")), EInOutError);
    EXPECT_EQ(readAll(file), "old");
    EXPECT_EQ(statOf(file).st_ino, inode);
    TReplaceSteps writable = writing("new");
    writable.ReadOnly = TReadOnlyFile::MakeWritable;
    EXPECT_TRUE(ReplaceFile(file, writable));
    EXPECT_EQ(readAll(file), "new");
    EXPECT_EQ(statOf(file).st_mode & 07777, 0644u);
    EXPECT_EQ(leftovers(dir.path(), {QStringLiteral("a.jpg")}), QStringList());
}

TEST(FileWrite, AHardLinkedFileBecomesAFileOfItsOwnAndTwoNamesShareAnIdentity) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.jpg")), b = dir.filePath(QStringLiteral("b.jpg")),
                  link = dir.filePath(QStringLiteral("c.jpg"));
    writeAll(a, "old");
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    ASSERT_TRUE(QFile::link(a, link));
    EXPECT_TRUE(FileIdentity(a).Valid);
    EXPECT_EQ(FileIdentity(a), FileIdentity(b));
    EXPECT_EQ(FileIdentity(a), FileIdentity(link));
    EXPECT_FALSE(FileIdentity(dir.filePath(QStringLiteral("missing.jpg"))).Valid);

    EXPECT_TRUE(ReplaceFile(b, writing("new")));
    EXPECT_EQ(readAll(b), "new");
    EXPECT_EQ(readAll(a), "old");
    EXPECT_FALSE(FileIdentity(a) == FileIdentity(b));
    EXPECT_EQ(FileIdentity(a), FileIdentity(link));
}

// The frame in its steps, for a writer that makes several new files at once: the files prepared
// are committed together; one that was not committed stays as it was, with nothing beside it.
TEST(FileWrite, SeveralReplacementsAreCommittedTogether) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.jpg")), b = dir.filePath(QStringLiteral("b.jpg")),
                  c = dir.filePath(QStringLiteral("c.jpg"));
    for (const QString &file : {a, b, c})
        writeAll(file, "old");
    {
        TFileReplacement ra(a, TReadOnlyFile::Refuse), rb(b, TReadOnlyFile::Refuse), rc(c, TReadOnlyFile::Refuse);
        for (TFileReplacement *r : {&ra, &rb, &rc})
            WriteNewFile(r->NewFile(), r->NewFile(), "new");
        const auto changed = [](const QString &, const QString &) { return true; };
        EXPECT_TRUE(ra.Prepare(changed));
        EXPECT_TRUE(rb.Prepare(changed));
        EXPECT_TRUE(rc.Prepare(changed));
        CommitReplacements({&ra, &rb});
    }
    EXPECT_EQ(readAll(a), "new");
    EXPECT_EQ(readAll(b), "new");
    EXPECT_EQ(readAll(c), "old");
    EXPECT_EQ(leftovers(dir.path(), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}),
              QStringList());
}
