#include "FileLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Why a lock file could not be made or locked, in words, with the system's own reason.
QString lockProblem(int error) {
    const QString system = systemError(error);
    switch (error) {
    case EISDIR:
        return QStringLiteral("a folder is in its place (%1)").arg(system);
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("no permission to make or open it (%1)").arg(system);
    case ENOLCK:
    case EOPNOTSUPP:
    case EINVAL:
    case ENOSYS:
        return QStringLiteral("the file system does not lock files (%1)").arg(system);
    default:
        return system;
    }
}

QString notARegularFile() { return QStringLiteral("it is not a regular file"); }

// The key=value lines of a lock file; read through the descriptor that found it taken.
QMap<QString, QString> readHolder(int fd) {
    QByteArray text;
    char buffer[1024];
    ssize_t n;
    while (text.size() < 4096 && (n = ::pread(fd, buffer, sizeof buffer, text.size())) > 0)
        text.append(buffer, n);
    QMap<QString, QString> holder;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            holder.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return holder;
}

QByteArray holderText(const QMap<QString, QString> &holder) {
    QByteArray text;
    for (auto it = holder.begin(); it != holder.end(); ++it)
        text += it.key().toUtf8() + '=' + QString(it.value()).replace(u'\n', u' ').toUtf8() + '\n';
    return text;
}

bool sameFile(int fd, const QString &path) {
    struct stat open = {}, named = {};
    return ::fstat(fd, &open) == 0 && ::stat(native(path).constData(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

constexpr const char *TempLockName = ".lock";
} // namespace

TFileLock::TFileLock(const QString &path, const QMap<QString, QString> &holder) : m_path(path) {
    // A holder that ends removes the file just before it lets go: a program that opened the old
    // file then locks a file no longer there, and tries again on the new one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool writable = true;
        int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && (errno == EACCES || errno == EROFS)) {
            // A lock file left in a folder that has since become read-only still locks.
            writable = false;
            fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0) {
            m_problem = lockProblem(errno);
            return;
        }
        // Opened read-only, a folder would take the lock as well as a file.
        if (struct stat st = {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_problem = S_ISDIR(st.st_mode) ? lockProblem(EISDIR) : notARegularFile();
            ::close(fd);
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                m_taken = true;
                m_holder = readHolder(fd);
            } else {
                m_problem = lockProblem(error);
            }
            ::close(fd);
            return;
        }
        if (!sameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        if (writable && ::ftruncate(fd, 0) == 0) {
            const QByteArray text = holderText(holder);
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
        }
        return;
    }
    m_problem = QStringLiteral("the lock file keeps changing");
}

TFileLock::~TFileLock() {
    if (m_fd < 0)
        return;
    ::unlink(native(m_path).constData());
    ::close(m_fd);
}

namespace {
// The byte of a file the identity lock takes: far from SQLite's lock bytes (1 GiB and the 511
// after it), below 2 GiB for file systems that lock only 32-bit offsets.
constexpr off_t IdentityLockByte = 0x7FFFFFFF;

// Where the holder of a file's identity lock says who it is: a folder of this user's only.
QString factsPath(const struct stat &st) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return QDir(runtime).filePath(QStringLiteral("KalvoStock/lock-%1-%2")
                                      .arg(quint64(st.st_dev), 0, 16)
                                      .arg(quint64(st.st_ino)));
}

QMap<QString, QString> readFacts(const QString &path) {
    if (path.isEmpty())
        return {};
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QMap<QString, QString> holder = readHolder(fd);
    ::close(fd);
    return holder;
}

// Facts are a courtesy for the refusal's text: a folder that cannot hold them costs only that.
void writeFacts(const QString &path, const QMap<QString, QString> &holder) {
    if (path.isEmpty())
        return;
    ::mkdir(native(QFileInfo(path).path()).constData(), 0700);
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray text = holderText(holder);
    [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    ::close(fd);
}
} // namespace

TFileIdentityLock::TFileIdentityLock(const QString &path, const QMap<QString, QString> &holder) {
    const int fd = ::open(native(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        m_problem = lockProblem(errno);
        return;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_problem = notARegularFile();
        ::close(fd);
        return;
    }
    m_factsPath = factsPath(st);
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = IdentityLockByte;
    range.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EACCES) {
            m_taken = true;
            m_holder = readFacts(m_factsPath);
        } else {
            m_problem = lockProblem(error);
        }
        return;
    }
    m_fd = fd;
    writeFacts(m_factsPath, holder);
}

TFileIdentityLock::~TFileIdentityLock() {
    if (m_fd < 0)
        return;
    if (!m_factsPath.isEmpty())
        ::unlink(native(m_factsPath).constData());
    ::close(m_fd);
}

bool TFileIdentityLock::Locks(const QString &path) const { return m_fd >= 0 && sameFile(m_fd, path); }

TLockedTempDir::TLockedTempDir(const QString &prefix) {
    QByteArray pattern = native(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("-XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        m_error = systemError(errno);
        return;
    }
    m_path = QFile::decodeName(pattern);
    // Locked under another name first: a folder whose lock file is there is held from the start.
    const QByteArray making = native(FilePath(QStringLiteral(".locking")));
    const int fd = ::open(making.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 ||
        ::rename(making.constData(), native(FilePath(QLatin1String(TempLockName))).constData()) != 0) {
        m_error = systemError(errno);
        if (fd >= 0)
            ::close(fd);
        QDir(m_path).removeRecursively();
        return;
    }
    m_lockFd = fd;
}

TLockedTempDir::~TLockedTempDir() {
    if (m_lockFd < 0)
        return;
    QDir(m_path).removeRecursively();
    ::close(m_lockFd);
}

QString TLockedTempDir::FilePath(const QString &name) const { return QDir(m_path).filePath(name); }

QStringList TLockedTempDir::RemoveStale(const QString &prefix) {
    QStringList removed;
    const QDir temp(QDir::tempPath());
    const QFileInfoList folders = temp.entryInfoList({prefix + QStringLiteral("-??????")},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders) {
        struct stat st = {};
        if (::lstat(native(folder.filePath()).constData(), &st) != 0 || st.st_uid != ::geteuid())
            continue; // another user's
        const QString lockPath = QDir(folder.filePath()).filePath(QLatin1String(TempLockName));
        const int fd = ::open(native(lockPath).constData(), O_RDONLY | O_CLOEXEC);
        bool stale;
        if (fd >= 0) {
            stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        } else {
            // No lock file: a folder still being made, or one from a program killed while it made
            // it. Only an old one is taken for the latter.
            stale = folder.lastModified().secsTo(QDateTime::currentDateTime()) > 600;
        }
        if (stale && QDir(folder.filePath()).removeRecursively())
            removed << folder.filePath();
        if (fd >= 0)
            ::close(fd);
    }
    return removed;
}
