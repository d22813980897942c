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

// The rename is on the disk once the folder is: 0, or the error number of the failure. A file
// system that cannot sync a folder at all (some network ones) has done what it can.
int syncFolder(const QString &folder) {
    TFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        return errno;
    return 0;
}

thread_local TFileWriteScope *t_scope = nullptr;

} // namespace

TFileIdentity FileIdentity(const QString &fileName) {
    struct stat st = {};
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), true};
}

TFileState FileStateOf(const struct stat &st) {
    TFileState state;
    state.Device = quint64(st.st_dev);
    state.Inode = quint64(st.st_ino);
    state.Size = qint64(st.st_size);
    state.Modified = qint64(st.st_mtim.tv_sec);
    state.ModifiedNs = qint64(st.st_mtim.tv_nsec);
    state.Changed = qint64(st.st_ctim.tv_sec);
    state.ChangedNs = qint64(st.st_ctim.tv_nsec);
    state.Valid = true;
    return state;
}

TFileState FileState(const QString &fileName) {
    struct stat st = {};
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return {};
    return FileStateOf(st);
}

QString ChangedFileMessage(const QString &fileName) {
    return QStringLiteral("Cannot write %1: it was changed by another program while KalvoStock wrote it; left as it is")
        .arg(fileName);
}

TFileWriteScope::TFileWriteScope(const QString &fileName) : TFileWriteScope(fileName, FileState(fileName)) {}

TFileWriteScope::TFileWriteScope(const QString &fileName, const TFileState &began)
    : m_fileName(fileName), m_state(began), m_outer(t_scope) {
    const QFileInfo info(fileName);
    m_target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    t_scope = this;
}

TFileWriteScope::~TFileWriteScope() { t_scope = m_outer; }

TFileWriteScope *TFileWriteScope::of(const QString &fileName, const QString &target) {
    for (TFileWriteScope *scope = t_scope; scope; scope = scope->m_outer)
        if (scope->m_fileName == fileName || scope->m_target == target)
            return scope;
    return nullptr;
}

QString WriteTarget(const QString &fileName) {
    RequireRegularFile(fileName);
    return QFileInfo(fileName).canonicalFilePath();
}

TFileReplacement::TFileReplacement(const QString &fileName, TReadOnlyFile readOnly, const TFileState *began)
    : m_fileName(fileName) {
    const QFileInfo info(fileName);
    m_exists = info.exists() || info.isSymLink();
    m_target = m_exists ? WriteTarget(fileName) : info.absoluteFilePath();
    const QByteArray nativeTarget = QFile::encodeName(m_target);
    if (m_exists && ::stat(nativeTarget.constData(), &m_old) != 0)
        throw writeError(fileName, errno);
    const TFileState now = m_exists ? FileStateOf(m_old) : TFileState();
    const TFileWriteScope *scope = TFileWriteScope::of(fileName, m_target);
    m_began = began ? *began : scope ? scope->m_state : now;
    // A file changed since the write began is refused before anything is made.
    requireUnchanged(now);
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
    // The old file is compared with, and lends its owner and attributes, only while it is still
    // the one the write began from.
    struct stat now = {};
    requireUnchanged(::stat(QFile::encodeName(m_target).constData(), &now) == 0 ? FileStateOf(now) : TFileState());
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
    }
    if (::fchmod(fd.get(), mode) != 0)
        throw writeError(m_fileName, errno);
    struct stat checked = {};
    if (::fstat(fd.get(), &checked) != 0)
        throw writeError(m_fileName, errno);
    m_made = FileStateOf(checked);
    m_prepared = true;
    return true;
}

void TFileReplacement::requireUnchanged(const TFileState &now) const {
    if (now.Valid != m_began.Valid || (now.Valid && !(now == m_began)))
        throw EInOutError(ChangedFileMessage(m_fileName));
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
    // The file under the name must still be the one the write began from, as late as can be:
    // another program's change made meanwhile is kept, and this write refused.
    const QByteArray nativeTarget = QFile::encodeName(m_target);
    struct stat st = {};
    requireUnchanged(::stat(nativeTarget.constData(), &st) == 0 ? FileStateOf(st) : TFileState());
    if (::rename(QFile::encodeName(NewFile()).constData(), nativeTarget.constData()) != 0) {
        // A read-only file kept read-only that cannot be replaced (an immutable one, say) is
        // refused in the words every writer uses.
        const int error = errno;
        if (m_readOnly && (error == EPERM || error == EACCES))
            throw EInOutError(ReadOnlyFileMessage(m_fileName));
        throw writeError(m_fileName, error);
    }
    m_committed = true;
    // What the checked content's digest vouches for: the new file under the name now. A change
    // another program made in the instant since leaves nothing vouched for.
    m_written = ::stat(nativeTarget.constData(), &st) == 0 ? FileStateOf(st) : TFileState();
    if (!m_written.SameContent(m_made))
        m_written = {};
    // The next write of this file on this thread begins from this one's result.
    if (TFileWriteScope *scope = TFileWriteScope::of(m_fileName, m_target))
        scope->m_state = m_written;
}

void TFileReplacement::folderNotSynced(const QString &reason) {
    m_afterRename = QStringLiteral("%1 was written, not yet safe on the disk: its folder could not be synced (%2)")
                        .arg(m_fileName, reason);
    if (TFileWriteScope *scope = TFileWriteScope::of(m_fileName, m_target)) {
        scope->m_afterRename << m_afterRename;
        m_afterRenameTaken = true;
    }
}

void CommitReplacements(const std::vector<TFileReplacement *> &replacements) {
    // Every new file's data on the disk first (the disk works on them together), then the names,
    // then each folder once.
    for (TFileReplacement *r : replacements)
        if (!r->Committed())
            r->Sync();
    std::vector<std::pair<QString, std::vector<TFileReplacement *>>> folders;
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
        const auto in = std::find_if(folders.begin(), folders.end(), [&](const auto &f) { return f.first == folder; });
        if (in == folders.end())
            folders.push_back({folder, {r}});
        else
            in->second.push_back(r);
    }
    for (const auto &[folder, renamed] : folders)
        if (const int error = syncFolder(folder))
            for (TFileReplacement *r : renamed)
                r->folderNotSynced(systemError(error));
    if (failed)
        std::rethrow_exception(failed);
}

void CommitReplacement(TFileReplacement &replacement) {
    CommitReplacements({&replacement});
    if (!replacement.m_afterRename.isEmpty() && !replacement.m_afterRenameTaken)
        throw EInOutError(replacement.m_afterRename);
}

bool ReplaceFile(const QString &fileName, const TReplaceSteps &steps) {
    TFileReplacement replacement(fileName, steps.ReadOnly);
    steps.Write(replacement.Target(), replacement.NewFile());
    if (!replacement.Prepare(steps.Check))
        return false;
    CommitReplacement(replacement);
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
