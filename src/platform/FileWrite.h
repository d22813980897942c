#pragma once
// The one frame of every rewrite of a user's file. The path is resolved once: a symbolic link is
// followed to the file it names, which is written (the link stays a link). The new content goes to
// a new file beside that file, is checked, gets the old file's mode, owner, group and extended
// attributes, is synced and renamed over it, and the folder is synced. Whatever fails on the way,
// the new file goes and the old one stays whole. A file with several hard links becomes a file of
// its own under the name written: the other names keep the old content.
// Any thread, one file per thread at a time.
#include <QByteArrayView>
#include <QString>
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

// What becomes of a file nobody may write: a write is refused (the built-in writers of images);
// the new file gets the owner's write bit (the metadata tool's commands, which have always made a
// read-only file writable before they wrote it); or it is replaced and stays read-only (the
// program's own text files).
enum class TReadOnlyFile { Refuse, MakeWritable, Keep };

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
// be made at. Destroyed: what is left of the new file and its folder goes (the old file stays as it
// was unless committed).
class TNewFileFolder;
class TFileReplacement {
public:
    TFileReplacement(const QString &fileName, TReadOnlyFile readOnly);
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
    // Once prepared: the new file's data on the disk now (a worker's step, while the caller goes
    // on), so that committing it only renames it. Throws EInOutError naming the file.
    void Sync();

private:
    friend void CommitReplacements(const std::vector<TFileReplacement *> &replacements);
    void rename();
    QString m_fileName, m_target;
    TReadOnlyFile m_readOnlyPolicy;
    bool m_exists = false, m_readOnly = false, m_prepared = false, m_synced = false, m_committed = false;
    struct stat m_old = {};
    std::unique_ptr<TNewFileFolder> m_folder;
};
// Commits prepared replacements: every new file synced (unless Sync did), then each renamed over
// its file, then each folder synced once. Throws EInOutError naming the file whose step failed;
// the files renamed before it stay replaced (their folders synced), the others as they were
// (Committed tells which), and may be committed again.
void CommitReplacements(const std::vector<TFileReplacement *> &replacements);

// Replaces the file fileName names through the frame above. True when it was replaced; false
// when Write made no file or Check found nothing changed (the old file untouched either way).
// Throws EInOutError naming fileName when a step of the frame fails, and passes on what Write and
// Check throw; the old file is then untouched. A missing fileName is created (then there is no
// old file to check against: Check is not called, the mode comes from the process's umask).
bool ReplaceFile(const QString &fileName, const TReplaceSteps &steps);

// Writes bytes as the new file (Write of a writer that holds the new content in memory): the
// head, then the rest, straight from where they lie. Throws EInOutError naming fileName.
// (The platform's other writers share the two steps below.)
void WriteNewFile(const QString &fileName, const QString &newFile, QByteArrayView head, QByteArrayView rest = {});

// The mode a new file gets: 0666 less the process's umask, read without changing it.
mode_t NewFileMode();
// Writes the head, then the rest, to fd from where they lie; 0, or the error number of the
// failure (ENOSPC for a write that took nothing).
int WriteAll(int fd, QByteArrayView head, QByteArrayView rest);
