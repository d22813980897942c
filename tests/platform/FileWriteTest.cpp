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

#include <array>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <thread>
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

// a.jpg, b.jpg and c.jpg in the folder, each holding "old".
std::array<QString, 3> threeFiles(const QTemporaryDir &dir) {
    const std::array<QString, 3> files{dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("b.jpg")),
                                       dir.filePath(QStringLiteral("c.jpg"))};
    for (const QString &file : files)
        writeAll(file, "old");
    return files;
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

    // A read-only file: refused, and it stays read-only.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    EXPECT_THROW(ReplaceFile(file, writing("new")), EInOutError);
    EXPECT_EQ(readAll(file), "old");
    EXPECT_EQ(statOf(file).st_ino, inode);
    EXPECT_EQ(statOf(file).st_mode & 07777, 0444u);
    EXPECT_EQ(leftovers(dir.path(), {QStringLiteral("a.jpg")}), QStringList());
}

namespace {

// Another program's change to a file, made while a write of it is under way.
struct TOtherWriter {
    const char *name;
    std::function<void(const QString &file)> change;
};
const TOtherWriter otherWriters[] = {
    {"appends in place", [](const QString &file) {
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write("mark");
     }},
    {"rewrites in place, same size and time",
     [](const QString &file) {
         const struct stat before = statOf(file);
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.write("OLD");
         f.close();
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
     }},
    {"replaces it by a rename", [](const QString &file) {
         const QString theirs = file + QStringLiteral(".theirs");
         writeAll(theirs, "theirs");
         ASSERT_EQ(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(file).constData()), 0);
     }},
    {"removes it", [](const QString &file) { ASSERT_TRUE(QFile::remove(file)); }},
};

} // namespace

// A write replaces only the file it read: another program's change made between the read and the
// rename is kept and the write refused, whether it came before the frame began (a scope from
// before the read), while the new file was made, or while it waited in a batch; the other files of
// the batch are written.
TEST(FileWrite, AFileChangedWhileItsWriteWasUnderWayIsLeftAsTheOtherProgramLeftIt) {
    for (const TOtherWriter &other : otherWriters) {
        SCOPED_TRACE(other.name);
        enum TMoment { BeforeTheFrame, WhileWriting, InTheBatch };
        for (const TMoment moment : {BeforeTheFrame, WhileWriting, InTheBatch}) {
            SCOPED_TRACE(int(moment));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const auto [a, b, c] = threeFiles(dir);
            const bool exists = other.name != std::string("removes it");
            QByteArray theirs;
            const auto change = [&] {
                other.change(b);
                theirs = readAll(b);
            };
            const QString refusal = ChangedFileMessage(b);
            if (moment == InTheBatch) {
                TFileReplacement ra(a, TReadOnlyFile::Refuse), rb(b, TReadOnlyFile::Refuse), rc(c, TReadOnlyFile::Refuse);
                for (TFileReplacement *r : {&ra, &rb, &rc}) {
                    WriteNewFile(r->NewFile(), r->NewFile(), "new");
                    ASSERT_TRUE(r->Prepare({}));
                }
                change();
                try {
                    CommitReplacements({&ra, &rb, &rc});
                    ADD_FAILURE() << "committed";
                } catch (const EInOutError &e) {
                    EXPECT_EQ(e.message().toStdString(), refusal.toStdString());
                }
                EXPECT_FALSE(rb.Committed());
                // The rest of the batch goes on; b is refused again, for the same reason.
                EXPECT_THROW(CommitReplacements({&rb}), EInOutError);
                CommitReplacements({&rc});
            } else {
                const TFileState began = FileState(b);
                TReplaceSteps steps = writing("new");
                if (moment == WhileWriting)
                    steps.Write = [&](const QString &, const QString &newFile) {
                        WriteNewFile(newFile, newFile, "new");
                        change();
                    };
                else
                    change(); // after the write's reading began, before its frame
                TFileWriteScope scope(b, began);
                try {
                    ReplaceFile(b, steps);
                    ADD_FAILURE() << "replaced";
                } catch (const EInOutError &e) {
                    EXPECT_EQ(e.message().toStdString(), refusal.toStdString());
                }
            }
            EXPECT_EQ(QFileInfo::exists(b), exists);
            EXPECT_EQ(readAll(b), theirs);
            if (moment == InTheBatch) {
                EXPECT_EQ(readAll(a), "new");
                EXPECT_EQ(readAll(c), "new");
            }
            EXPECT_EQ(leftovers(dir.path(), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}),
                      QStringList());
        }
    }
}

// A write in two steps within one scope (a packet saved, then the IPTC block): the second begins
// from the first one's result, and the frame tells what its check read of the file it renamed.
TEST(FileWrite, TheStepsOfOneWriteFollowEachOtherAndTheRenamedFileIsTheOneChecked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.jpg"));
    writeAll(file, "old");
    TFileWriteScope scope(file);
    EXPECT_TRUE(ReplaceFile(file, writing("first")));
    TFileReplacement second(file, TReadOnlyFile::Refuse);
    WriteNewFile(second.NewFile(), second.NewFile(), "second!");
    ASSERT_TRUE(second.Prepare({}));
    EXPECT_EQ(second.Prepared().Size, 7);
    CommitReplacement(second);
    EXPECT_EQ(readAll(file), "second!");
    EXPECT_TRUE(second.Written().SameContent(second.Prepared()));
    EXPECT_EQ(second.Written(), FileState(file));
    EXPECT_TRUE(second.AfterRename().isEmpty());
    EXPECT_TRUE(scope.AfterRename().isEmpty());
}

namespace {

// Runs work on a thread of its own on which every fsync fails with EIO (fdatasync, the new file's
// sync, still works): a folder that cannot be synced, the way a failing disk makes it.
void withFailingFolderSync(const std::function<void()> &work) {
    std::thread thread([&] {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
        ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
        ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
        work();
    });
    thread.join();
}

} // namespace

// A folder that cannot be synced after the rename: the file is written, and that is said (to the
// write's scope, else as an error), never taken as safe.
TEST(FileWrite, AFolderThatCannotBeSyncedAfterTheRenameIsSaid) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.jpg")), b = dir.filePath(QStringLiteral("b.jpg"));
    writeAll(a, "old");
    writeAll(b, "old");
    const QString notSafe = QStringLiteral(" was written, not yet safe on the disk: its folder could not be synced (");
    withFailingFolderSync([&] {
        try {
            ReplaceFile(a, writing("new"));
            ADD_FAILURE() << "not said";
        } catch (const EInOutError &e) {
            EXPECT_TRUE(e.message().startsWith(a + notSafe)) << e.message().toStdString();
        }
        TFileWriteScope scope(b);
        EXPECT_TRUE(ReplaceFile(b, writing("new")));
        ASSERT_EQ(scope.AfterRename().size(), 1);
        EXPECT_TRUE(scope.AfterRename().first().startsWith(b + notSafe));
    });
    EXPECT_EQ(readAll(a), "new");
    EXPECT_EQ(readAll(b), "new");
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
    const auto [a, b, c] = threeFiles(dir);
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
