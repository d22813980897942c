#pragma once
// Locks the kernel keeps for the program: an advisory lock (flock) on a lock file, held while the
// object lives and released by the system however the program ends. A copy of the lock file, or
// one a killed program left behind, holds nothing, so nothing is ever "taken over" by guessing
// whether its writer still runs. Any thread; one object per lock.
#include <QMap>
#include <QString>

class TFileLock {
public:
    // Takes the lock on path (the file is made when missing) without waiting, and writes the
    // holder's facts into it (key=value lines) for the message of whoever finds it taken.
    TFileLock(const QString &path, const QMap<QString, QString> &holder);
    // Removes the lock file, then releases the lock.
    ~TFileLock();
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;

    bool Held() const { return m_fd >= 0; }
    // Another program holds it: what that program wrote into the file (possibly nothing yet).
    bool Taken() const { return m_taken; }
    QMap<QString, QString> Holder() const { return m_holder; }
    // Neither held nor taken: the file could not be made or locked; the reason in words ("a
    // folder is in its place", "no permission ...", "the file system does not lock files ..."),
    // with the system's own. Whoever needs the lock must stop then: nothing else can tell
    // whether another program holds it.
    QString Problem() const { return m_problem; }
    QString Path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_taken = false;
    QMap<QString, QString> m_holder;
    QString m_problem;
};

// A lock on a file's own identity, for a file that SQLite works on: every name of the file (a
// link, a hard link, a bind mount) meets the same lock, and a second program is refused before it
// opens the file under any name. It is an open-file-description lock (F_OFD_SETLK) on one byte
// that SQLite never locks, taken through a descriptor of the file itself; the system releases it
// however the program ends. Not a POSIX record lock: those belong to the process, so one of ours
// would merge with SQLite's own on the same file and its release would drop them.
// The descriptor stays open while the object lives. Closing any descriptor of a file drops the
// process's POSIX locks on it, SQLite's included: the object must outlive every SQLite connection
// of this process on the file, and must not be made for a file SQLite already has open here.
// What the holder says of itself is kept in a file named by the file's device and inode in the
// user's runtime folder, for the message of whoever finds the lock taken.
class TFileIdentityLock {
public:
    // Opens path read-write and takes the lock without waiting.
    TFileIdentityLock(const QString &path, const QMap<QString, QString> &holder);
    // Removes the holder's facts, then releases the lock.
    ~TFileIdentityLock();
    TFileIdentityLock(const TFileIdentityLock &) = delete;
    TFileIdentityLock &operator=(const TFileIdentityLock &) = delete;

    bool Held() const { return m_fd >= 0; }
    // Another program holds it: the facts it left (empty when it runs as another user or on
    // another computer, or has not written them yet).
    bool Taken() const { return m_taken; }
    QMap<QString, QString> Holder() const { return m_holder; }
    // Neither held nor taken: why, in words with the system's reason.
    QString Problem() const { return m_problem; }
    // Whether path names the locked file now (checked by device and inode).
    bool Locks(const QString &path) const;

private:
    int m_fd = -1;
    bool m_taken = false;
    QMap<QString, QString> m_holder;
    QString m_problem;
    QString m_factsPath;
};

// A temporary folder of the program's own ("<prefix>-XXXXXX" in the system's temporary folder),
// removed with everything in it when the object goes, and held by a lock inside it while it lives,
// so that the folder a killed program left behind can be told from one a running program uses.
class TLockedTempDir {
public:
    explicit TLockedTempDir(const QString &prefix);
    ~TLockedTempDir();
    TLockedTempDir(const TLockedTempDir &) = delete;
    TLockedTempDir &operator=(const TLockedTempDir &) = delete;

    bool IsValid() const { return m_lockFd >= 0; }
    QString ErrorString() const { return m_error; }
    QString Path() const { return m_path; }
    QString FilePath(const QString &name) const;

    // Removes the folders of this prefix that no running program holds (left by a killed one);
    // returns their paths.
    static QStringList RemoveStale(const QString &prefix);

private:
    QString m_path;
    QString m_error;
    int m_lockFd = -1;
};
