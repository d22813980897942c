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
    // Neither held nor taken: the file could not be made or locked (a read-only folder); the
    // system's reason.
    QString Problem() const { return m_problem; }
    QString Path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_taken = false;
    QMap<QString, QString> m_holder;
    QString m_problem;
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
