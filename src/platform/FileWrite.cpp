#include "FileWrite.h"

#include "Exceptions.h"
#include "TextFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

EInOutError writeError(const QString &fileName, int error) {
    return EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, systemError(error)));
}

} // namespace

mode_t NewFileMode() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mode_t(mask);
            }
    return 0644;
}

int WriteAll(int fd, QByteArrayView head, QByteArrayView rest) {
    const qsizetype total = head.size() + rest.size();
    for (qsizetype done = 0; done < total;) {
        iovec parts[2];
        int count = 0;
        if (done < head.size())
            parts[count++] = {const_cast<char *>(head.data() + done), size_t(head.size() - done)};
        const qsizetype inRest = std::max<qsizetype>(0, done - head.size());
        if (inRest < rest.size())
            parts[count++] = {const_cast<char *>(rest.data() + inRest), size_t(rest.size() - inRest)};
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

namespace {

class TFd {
public:
    explicit TFd(int fd = -1) : m_fd(fd) {}
    ~TFd() { reset(); }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int get() const { return m_fd; }
    // Closes now; the close's own error (a deferred write error) is returned.
    int close() {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

} // namespace

// The frame's own folder beside the target and the new file in it, gone again when the frame
// ends, whatever happened (after the rename only the empty folder is left to remove).
class TNewFileFolder {
public:
    TNewFileFolder(const QString &fileName, const QString &target) {
        const QFileInfo info(target);
        // A name too long for the prefix gets a short one: the folder's name is never shown.
        const QString name = info.fileName().size() <= 200 ? info.fileName() : QStringLiteral("kalvo");
        m_folder = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
        if (!::mkdtemp(m_folder.data()))
            throw writeError(fileName, errno);
        m_newFile = QFile::decodeName(m_folder) + QLatin1Char('/') + info.fileName();
    }
    ~TNewFileFolder() {
        ::unlink(QFile::encodeName(m_newFile).constData());
        ::rmdir(m_folder.constData());
    }
    TNewFileFolder(const TNewFileFolder &) = delete;
    TNewFileFolder &operator=(const TNewFileFolder &) = delete;
    const QString &newFile() const { return m_newFile; }

private:
    QByteArray m_folder;
    QString m_newFile;
};

namespace {

// The extended attributes of the old file on the new one (ACLs are among them). An attribute the
// new file cannot take fails the write, unless the new file has it already with that value.
void copyAttributes(const QString &fileName, int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) {
        if (errno == ENOTSUP)
            return;
        throw writeError(fileName, errno);
    }
    std::vector<char> names(size_t(size) + 1);
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0)
        throw writeError(fileName, errno);
    for (const char *name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            throw writeError(fileName, errno);
        QByteArray value(length, Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(from, name, value.data(), size_t(value.size()));
        if (got < 0)
            throw writeError(fileName, errno);
        value.resize(got);
        if (::fsetxattr(to, name, value.constData(), size_t(value.size()), 0) == 0)
            continue;
        const int error = errno;
        QByteArray present(value.size(), Qt::Uninitialized);
        if (::fgetxattr(to, name, present.data(), size_t(present.size())) == ssize_t(value.size()) && present == value)
            continue;
        throw EInOutError(QStringLiteral("Cannot write \"%1\": its extended attribute %2 cannot be kept (%3)")
                              .arg(fileName, QString::fromUtf8(name), systemError(error)));
    }
}

void syncFolder(const QString &folder) {
    // The rename is on the disk once the folder is; a file system that cannot sync a folder
    // (some network ones) has done what it can.
    TFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

} // namespace

TFileIdentity FileIdentity(const QString &fileName) {
    struct stat st = {};
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), true};
}

QString WriteTarget(const QString &fileName) {
    RequireRegularFile(fileName);
    return QFileInfo(fileName).canonicalFilePath();
}

TFileReplacement::TFileReplacement(const QString &fileName, TReadOnlyFile readOnly)
    : m_fileName(fileName), m_readOnlyPolicy(readOnly) {
    const QFileInfo info(fileName);
    m_exists = info.exists() || info.isSymLink();
    m_target = m_exists ? WriteTarget(fileName) : info.absoluteFilePath();
    const QByteArray nativeTarget = QFile::encodeName(m_target);
    if (m_exists && ::stat(nativeTarget.constData(), &m_old) != 0)
        throw writeError(fileName, errno);
    m_readOnly = m_exists && ((m_old.st_mode & 0222) == 0 || ::access(nativeTarget.constData(), W_OK) != 0);
    if (m_readOnly && readOnly == TReadOnlyFile::Refuse)
        throw EInOutError(ReadOnlyFileMessage(fileName));
    m_folder = std::make_unique<TNewFileFolder>(fileName, m_target);
}

TFileReplacement::~TFileReplacement() = default;

const QString &TFileReplacement::NewFile() const { return m_folder->newFile(); }

bool TFileReplacement::Prepare(const std::function<bool(const QString &target, const QString &newFile)> &Check) {
    const QByteArray nativeNew = QFile::encodeName(NewFile());
    struct stat made = {};
    if (::lstat(nativeNew.constData(), &made) != 0)
        return false; // nothing to change
    if (!S_ISREG(made.st_mode))
        throw EInOutError(QStringLiteral("Cannot write \"%1\": the new file is no regular file").arg(m_fileName));
    TFd fd(::open(nativeNew.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        throw writeError(m_fileName, errno);
    // The disk starts on the new data now and works while the new file is checked.
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (m_exists && Check && !Check(m_target, NewFile()))
        return false;
    mode_t mode = NewFileMode();
    if (m_exists) {
        // The owner first: a change of owner clears the set-id bits that fchmod then sets.
        if ((made.st_uid != m_old.st_uid || made.st_gid != m_old.st_gid) &&
            ::fchown(fd.get(), m_old.st_uid, m_old.st_gid) != 0) {
            const int error = errno;
            throw EInOutError(QStringLiteral("Cannot write \"%1\": the file belongs to another user or group, "
                                             "and a new file cannot keep its owner (%2)")
                                  .arg(m_fileName, systemError(error)));
        }
        TFd from(::open(QFile::encodeName(m_target).constData(), O_RDONLY | O_CLOEXEC));
        if (from.get() < 0)
            throw writeError(m_fileName, errno);
        copyAttributes(m_fileName, from.get(), fd.get());
        mode = m_old.st_mode & 07777;
        if (m_readOnly && m_readOnlyPolicy == TReadOnlyFile::MakeWritable)
            mode |= S_IWUSR;
    }
    if (::fchmod(fd.get(), mode) != 0)
        throw writeError(m_fileName, errno);
    m_prepared = true;
    return true;
}

void TFileReplacement::Sync() {
    if (m_synced)
        return;
    if (!m_prepared)
        throw EInOutError(QStringLiteral("Cannot write \"%1\": its new file was not checked").arg(m_fileName));
    // The data is on the disk before the name points at it: a crash leaves the old file or the new.
    TFd fd(::open(QFile::encodeName(NewFile()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::fdatasync(fd.get()) != 0)
        throw writeError(m_fileName, errno);
    if (const int error = fd.close())
        throw writeError(m_fileName, error);
    m_synced = true;
}

void TFileReplacement::rename() {
    if (::rename(QFile::encodeName(NewFile()).constData(), QFile::encodeName(m_target).constData()) != 0) {
        // A read-only file that could not be made writable (an immutable one, say) is refused in
        // the words every writer uses.
        const int error = errno;
        if (m_readOnly && (error == EPERM || error == EACCES))
            throw EInOutError(ReadOnlyFileMessage(m_fileName));
        throw writeError(m_fileName, error);
    }
    m_committed = true;
}

void CommitReplacements(const std::vector<TFileReplacement *> &replacements) {
    // Every new file's data on the disk first (the disk works on them together), then the names,
    // then each folder once.
    for (TFileReplacement *r : replacements)
        if (!r->Committed())
            r->Sync();
    QStringList folders;
    std::exception_ptr failed;
    for (TFileReplacement *r : replacements) {
        if (r->Committed())
            continue;
        try {
            r->rename();
        } catch (...) {
            // The names already changed still get their folders on the disk.
            failed = std::current_exception();
            break;
        }
        const QString folder = QFileInfo(r->Target()).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    for (const QString &folder : std::as_const(folders))
        syncFolder(folder);
    if (failed)
        std::rethrow_exception(failed);
}

bool ReplaceFile(const QString &fileName, const TReplaceSteps &steps) {
    TFileReplacement replacement(fileName, steps.ReadOnly);
    steps.Write(replacement.Target(), replacement.NewFile());
    if (!replacement.Prepare(steps.Check))
        return false;
    CommitReplacements({&replacement});
    return true;
}

void WriteNewFile(const QString &fileName, const QString &newFile, QByteArrayView head, QByteArrayView rest) {
    TFd fd(::open(QFile::encodeName(newFile).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw writeError(fileName, errno);
    if (const int error = WriteAll(fd.get(), head, rest))
        throw writeError(fileName, error);
    if (const int error = fd.close())
        throw writeError(fileName, error);
}
