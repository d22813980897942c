/*
 * Simulates a second program that changes watched photos at a moment the kernel fixes. The
 * constructor records each file's canonical path and inode, prepares the copies used by Replace,
 * marks the folder for fanotify permission events and starts run() on a thread of its own. run()
 * waits on the group and on an eventfd. For each open that the kernel holds, it uses the TMoment
 * and TChange to decide whether to change a file through changeNow() or to deny the open, then
 * answers. Results go into m_left under m_mutex, where Left() and Changed() read them from the
 * test's thread.
 */
#include "OtherWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The marker holds the file's name, so each photo gets different appended bytes and a test can
// tell which change reached which file.
QByteArray marker(const QString &file) {
    return QByteArray("\nchanged by another program: ") + QFileInfo(file).fileName().toUtf8() + '\n';
}

// Returns 0 when stat fails, and callers read 0 as "no file there now".
quint64 inodeOf(const QString &path) {
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Resolves an event's descriptor to the path the kernel links it to. readlink does not terminate
// the buffer, so only its n bytes are used; a failure gives an empty string.
QString pathOfFd(int fd) {
    char path[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), path, sizeof path - 1);
    return n > 0 ? QFile::decodeName(QByteArray(path, int(n))) : QString();
}

// Whether the write's own folder stands beside the file: ".<name>.XXXXXX". The folder is read
// without opening anything in it, so no event of ours comes back to us.
bool frameStands(const QString &folder, const QString &file) {
    const QByteArray prefix = QFile::encodeName(QLatin1Char('.') + QFileInfo(file).fileName() + QLatin1Char('.'));
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st = {};
        if (QByteArray(entry->d_name).startsWith(prefix) &&
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// pread from an offset kept here leaves the descriptor's own offset where it was. The loop stops
// at end of file or on an error and returns what it read so far.
QByteArray readFd(int fd) {
    QByteArray bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, int(n));
        at += n;
    }
}

// Gives an empty array for a file that cannot be opened, as it does for an empty file.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TOtherWriter::TOtherWriter(const QStringList &files, TMoment moment, TChange change)
    : m_moment(moment), m_change(change) {
    for (const QString &file : files) {
        // The canonical path is the form compared with the /proc paths in run(), and the inode
        // recorded now is what the AfterRename checks compare against.
        const QString path = QFileInfo(file).canonicalFilePath();
        m_files << path;
        m_inodes.insert(path, inodeOf(path));
    }
    // With no files there is nothing to watch: m_fan stays -1, so Available() is false and no
    // thread starts.
    if (m_files.isEmpty())
        return;
    // Only the first file's folder is marked, so the files must share that folder.
    m_folder = QFileInfo(m_files.first()).absolutePath();
    if (change == TChange::Replace) {
        // The copies wait outside the watched folder, on the same file system, so the change is
        // a rename alone.
        m_spare = m_folder + QStringLiteral(".other");
        QDir().mkpath(m_spare);
        for (const QString &file : std::as_const(m_files)) {
            // Each copy holds the photo's current bytes plus its marker, written now, so that at
            // the moment itself only the rename remains.
            QFile copy(m_spare + QLatin1Char('/') + QFileInfo(file).fileName());
            if (copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
                copy.write(readAll(file) + marker(file));
        }
    }
    // FAN_CLASS_CONTENT is the class that carries permission events. Event descriptors are opened
    // read-write so changeNow can pwrite through them. The group is nonblocking, so a read with
    // nothing queued returns at once.
    m_fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDWR | O_CLOEXEC);
    if (m_fan < 0)
        return;
    // When a change follows a rename, only opens of the folder itself are watched. Without
    // FAN_EVENT_ON_CHILD, the opens that changeNow then makes by path are not reported back to
    // this thread.
    const uint64_t mask = moment == TMoment::AfterRename && change != TChange::DenyReads ? FAN_OPEN_PERM | FAN_ONDIR
                                                                                          : FAN_OPEN_PERM | FAN_EVENT_ON_CHILD;
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    // If the eventfd or the mark fails, the group is closed and m_fan is set to -1, so Available()
    // is false and no thread starts. The destructor still closes m_stop if it was made.
    if (m_stop < 0 || ::fanotify_mark(m_fan, FAN_MARK_ADD, mask, AT_FDCWD, QFile::encodeName(m_folder).constData()) != 0) {
        ::close(m_fan);
        m_fan = -1;
        return;
    }
    // The thread starts after every member run() reads has been set. run() reads m_files,
    // m_inodes, m_folder and m_spare without the lock, so they must stay unchanged from here on.
    m_thread = std::thread([this] { run(); });
}

TOtherWriter::~TOtherWriter() {
    if (m_thread.joinable()) {
        // Writing to the eventfd wakes the poll in run(), which then returns. Joining before the
        // descriptors are closed keeps run() from using closed ones.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    // Closing the group lets every open it still holds go on.
    if (m_fan >= 0)
        ::close(m_fan);
    if (m_stop >= 0)
        ::close(m_stop);
    if (!m_spare.isEmpty())
        QDir(m_spare).removeRecursively();
}

// The argument is canonicalized as in the constructor, so any spelling of the path finds its
// entry.
QByteArray TOtherWriter::Left(const QString &file) const {
    const std::lock_guard lock(m_mutex);
    return m_left.value(QFileInfo(file).canonicalFilePath());
}

// The keys come in the hash's order, not the order the files were given.
QStringList TOtherWriter::Changed() const {
    const std::lock_guard lock(m_mutex);
    return m_left.keys();
}

void TOtherWriter::run() {
    // The alignment makes the cast of the buffer to fanotify_event_metadata valid.
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{m_fan, POLLIN, 0}, {m_stop, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The stop signal is checked before any queued event is read; opens still held are
        // released when the destructor closes the group.
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(m_fan, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
        // FAN_EVENT_OK and FAN_EVENT_NEXT step through the variable-length records of one read;
        // left counts the bytes not yet consumed.
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // An event with no descriptor has nothing to answer or close.
            if (event->fd < 0)
                continue;
            if (event->mask & FAN_OPEN_PERM) {
                bool deny = false;
                if (m_change == TChange::DenyReads) {
                    const QString file = pathOfFd(event->fd);
                    struct stat st = {};
                    // For WhileRead and WhileWritten, every open of a watched file is refused from
                    // the first one. For AfterRename, only opens of a file whose inode differs
                    // from the recorded one are refused. Each refusal stores an empty entry, so
                    // Changed() lists the file.
                    deny = m_files.contains(file) && ::fstat(event->fd, &st) == 0 &&
                           (m_moment != TMoment::AfterRename || quint64(st.st_ino) != m_inodes.value(file));
                    if (deny) {
                        const std::lock_guard lock(m_mutex);
                        m_left.insert(file, QByteArray());
                    }
                } else if (m_moment == TMoment::AfterRename) {
                    // Each photo KalvoStock has renamed its new file over since.
                    for (const QString &file : std::as_const(m_files)) {
                        // A nonzero inode that differs from the recorded one means a rename has
                        // replaced the file. A zero means the file is briefly missing and is not
                        // counted.
                        const quint64 inode = inodeOf(file);
                        if (inode && inode != m_inodes.value(file))
                            changeNow(file, -1);
                    }
                } else {
                    const QString file = pathOfFd(event->fd);
                    // WhileRead acts on the first open of a watched file. WhileWritten waits for
                    // an open made while the write's folder stands beside the file.
                    if (m_files.contains(file) &&
                        (m_moment == TMoment::WhileRead || frameStands(m_folder, file)))
                        changeNow(file, event->fd);
                }
                // The opener waits until this answer is written, and that wait is what fixes the
                // moment of the change. Only DenyReads ever answers FAN_DENY.
                const fanotify_response answer{event->fd, deny ? __u32(FAN_DENY) : __u32(FAN_ALLOW)};
                [[maybe_unused]] const ssize_t written = ::write(m_fan, &answer, sizeof answer);
            }
            ::close(event->fd);
        }
    }
}

bool TOtherWriter::changeNow(const QString &file, int heldFd) {
    {
        const std::lock_guard lock(m_mutex);
        // Each file is changed once: a later trigger finds its entry and returns false.
        if (m_left.contains(file))
            return false;
    }
    QByteArray left;
    if (m_change == TChange::Replace) {
        const QString copy = m_spare + QLatin1Char('/') + QFileInfo(file).fileName();
        // The copy is read before the rename; once it is renamed, these bytes are the file's
        // content.
        left = readAll(copy);
        // A failed rename records nothing, so the next trigger tries again.
        if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()) != 0)
            return false;
    } else if (heldFd >= 0) {
        // The file held open for the event: opening it again would wait for this very thread.
        struct stat st = {};
        const QByteArray bytes = marker(file);
        // Appends at the size fstat reports. A short write counts as a failure and records
        // nothing.
        if (::fstat(heldFd, &st) != 0 || ::pwrite(heldFd, bytes.constData(), size_t(bytes.size()), st.st_size) != bytes.size())
            return false;
        // Reads the whole file back through the same descriptor, marker included.
        left = readFd(heldFd);
    } else {
        QFile f(file);
        if (!f.open(QIODevice::Append) || f.write(marker(file)) < 0)
            return false;
        f.close();
        // The file is read back after close() so the appended marker is included.
        left = readAll(file);
    }
    // Entries are stored only on success, so Changed() lists only files that were actually
    // changed.
    const std::lock_guard lock(m_mutex);
    m_left.insert(file, left);
    return true;
}
