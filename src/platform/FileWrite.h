#pragma once
// The one frame of every rewrite of a user's file. The path is resolved once: a symbolic link is
// followed to the file it names, which is written (the link stays a link). The new content goes to
// a new file beside that file, is checked, gets the old file's mode, owner, group and extended
// attributes, is synced and renamed over it, and the folder is synced. The rename replaces only the
// file the write began from: right before it, a file another program changed or replaced since is
// refused, and keeps that program's change. Whatever fails on the way, the new file goes and the
// old one stays whole. A file with several hard links becomes a file of its own under the name
// written: the other names keep the old content.
// Any thread, one file per thread at a time.
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

// The file a path names, links followed: two names of one file (a link and its target, two hard
// links) have equal identities. Invalid for a name that names no file.
struct TFileIdentity {
    quint64 Device = 0;
    quint64 Inode = 0;
    bool Valid = false;
    bool operator==(const TFileIdentity &other) const = default;
};
TFileIdentity FileIdentity(const QString &fileName);

// The file that a write of fileName changes: the file a symbolic link names (followed to the end
// of a chain), else fileName itself, as an absolute path. Throws EInOutError as RequireRegularFile
// does when that is no regular file.
QString WriteTarget(const QString &fileName);

// The state of the file a name stands for, links followed, as the file system tells it: which
// file it is and the stamp of its content. Another program can keep a file's size and set its
// modification time back; the change time it cannot. Invalid for a name that names no file.
struct TFileState {
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = 0;
    qint64 Modified = 0, ModifiedNs = 0;
    qint64 Changed = 0, ChangedNs = 0;
    bool Valid = false;
    bool operator==(const TFileState &other) const = default;
    // The same file with the same size and modification time: what a digest read from it vouches
    // for (a rename changes the change time alone).
    bool SameContent(const TFileState &other) const {
        return Valid && other.Valid && Device == other.Device && Inode == other.Inode && Size == other.Size &&
               Modified == other.Modified && ModifiedNs == other.ModifiedNs;
    }
};
TFileState FileStateOf(const struct stat &st);
TFileState FileState(const QString &fileName);

// One file's write on this thread, from a moment before anything of the write read the file:
// every replacement of that file made on this thread while the scope lives begins from the state
// the scope holds, so a change another program makes after that moment refuses the write at its
// rename; a replacement committed meanwhile becomes what the next one begins from (a write in two
// steps). It gathers what failed after a rename of the file (AfterRename). One scope per thread
// at a time; the file is named as the write names it (a link too).
class TFileWriteScope {
public:
    // From the file as it is now, or as it was when began was taken.
    explicit TFileWriteScope(const QString &fileName);
    TFileWriteScope(const QString &fileName, const TFileState &began);
    ~TFileWriteScope();
    TFileWriteScope(const TFileWriteScope &) = delete;
    TFileWriteScope &operator=(const TFileWriteScope &) = delete;
    // Each step that failed after a rename, naming the file (the file is written).
    const QStringList &AfterRename() const { return m_afterRename; }

private:
    friend class TFileReplacement;
    static TFileWriteScope *of(const QString &fileName, const QString &target);
    QString m_fileName, m_target;
    TFileState m_state;
    QStringList m_afterRename;
    TFileWriteScope *m_outer = nullptr;
};

// The one refusal of a file that changed between the moment its write began and its rename.
QString ChangedFileMessage(const QString &fileName);

// What becomes of a file nobody may write: a write is refused (every write of an image: a photo
// the user made read-only stays so); or it is replaced and stays read-only (the program's own
// text files).
enum class TReadOnlyFile { Refuse, Keep };

struct TReplaceSteps {
    // Makes the new file at newFile, a path that does not exist yet, in a folder beside target
    // that is the frame's alone; its name is target's own, extension included (a tool can write
    // it with its output option). Making no file means there was nothing to change.
    std::function<void(const QString &target, const QString &newFile)> Write;
    // Checks the new file against the old one (target); throws to refuse it (EInOutError and the
    // like, naming the file). False: the new file holds what the old one holds, nothing is
    // replaced. None: every new file is taken.
    std::function<bool(const QString &target, const QString &newFile)> Check;
    TReadOnlyFile ReadOnly = TReadOnlyFile::Refuse;
};

// One replacement through the frame, in its steps, for writers that make several new files at once
// (one run of a tool for many files) and commit them together. Created: the file is resolved (a
// link to the file it names; EInOutError as RequireRegularFile, and for a read-only file that the
// policy refuses) and the frame's folder made beside it; NewFile() is the path the new file is to
// be made at. The write begins from the file's state when it is created, or from began, or from
// the state of the thread's TFileWriteScope of the file; a file no longer in that state is refused
// (ChangedFileMessage), then and right before its rename. Destroyed: what is left of the new file
// and its folder goes (the old file stays as it was unless committed).
class TNewFileFolder;
class TFileReplacement {
public:
    TFileReplacement(const QString &fileName, TReadOnlyFile readOnly, const TFileState *began = nullptr);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement &) = delete;
    TFileReplacement &operator=(const TFileReplacement &) = delete;
    const QString &Target() const { return m_target; }
    const QString &NewFile() const;
    // Once the new file is made: false when it was not (nothing to change) or Check (when given)
    // found nothing changed; otherwise the new file takes the old file's owner, group, extended
    // attributes and mode, and the disk starts on its data. Throws as ReplaceFile.
    bool Prepare(const std::function<bool(const QString &target, const QString &newFile)> &Check);
    // Whether the new file has replaced the old one.
    bool Committed() const { return m_committed; }
    // The new file as the check read it (once prepared), and the file under its name right after
    // the rename (once committed; invalid when that was no longer the new file).
    const TFileState &Prepared() const { return m_made; }
    const TFileState &Written() const { return m_written; }
    // Once committed: what failed after the rename, naming the file ("written, not yet safe on
    // the disk"); empty when nothing did.
    const QString &AfterRename() const { return m_afterRename; }
    // Once prepared: the new file's data on the disk now (a worker's step, while the caller goes
    // on), so that committing it only renames it. Throws EInOutError naming the file.
    void Sync();

private:
    friend void CommitReplacements(const std::vector<TFileReplacement *> &replacements);
    friend void CommitReplacement(TFileReplacement &replacement);
    void requireUnchanged(const TFileState &now) const;
    void rename();
    void folderNotSynced(const QString &reason);
    QString m_fileName, m_target;
    bool m_exists = false, m_readOnly = false, m_prepared = false, m_synced = false, m_committed = false;
    struct stat m_old = {};
    TFileState m_began, m_made, m_written;
    QString m_afterRename;
    bool m_afterRenameTaken = false; // by the thread's scope
    std::unique_ptr<TNewFileFolder> m_folder;
};
// Commits prepared replacements: every new file synced (unless Sync did), then each renamed over
// its file (once it is checked to be still the file its write began from), then each folder synced
// once. Throws EInOutError naming the file whose step failed; the files renamed before it stay
// replaced (their folders synced), the others as they were (Committed tells which), and may be
// committed again. A folder that could not be synced fails no file: each file renamed in it is
// written, and says so in AfterRename (and to its thread's scope).
void CommitReplacements(const std::vector<TFileReplacement *> &replacements);

// Replaces the file fileName names through the frame above. True when it was replaced; false
// when Write made no file or Check found nothing changed (the old file untouched either way).
// Throws EInOutError naming fileName when a step of the frame fails, and passes on what Write and
// Check throw; the old file is then untouched. A missing fileName is created (then there is no
// old file to check against: Check is not called, the mode comes from the process's umask).
// A step that failed after the rename goes to the thread's scope of the file; without one it is
// thrown (EInOutError; the file is written).
bool ReplaceFile(const QString &fileName, const TReplaceSteps &steps);
// Commits one prepared replacement (CommitReplacements); a step that failed after its rename goes
// to the thread's scope of the file, and without one is thrown (EInOutError; the file is written).
void CommitReplacement(TFileReplacement &replacement);

// Writes bytes as the new file (Write of a writer that holds the new content in memory): the
// head, then the rest, straight from where they lie. Throws EInOutError naming fileName.
// (The platform's other writers share the two steps below.)
void WriteNewFile(const QString &fileName, const QString &newFile, QByteArrayView head, QByteArrayView rest = {});

// The mode a new file gets: 0666 less the process's umask, read without changing it.
mode_t NewFileMode();
// Writes the head, then the rest, to fd from where they lie; 0, or the error number of the
// failure (ENOSPC for a write that took nothing).
int WriteAll(int fd, QByteArrayView head, QByteArrayView rest);
