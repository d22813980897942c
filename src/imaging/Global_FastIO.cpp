/*
 * Buffered file access over POSIX descriptors, or over an in-memory byte vector when the name is
 * empty, plus a table of C stdio-like entry points that work on TCFile records. TFastFile keeps
 * one read buffer and one write buffer, and the two are never both in use: pending output is
 * written before any read, seek or close, and unread buffered input is dropped, with the
 * descriptor moved back, before a write. Each stream entry checks the record's Magic and File
 * through fileOf and then calls TFastFile. cFopen allocates the record and its file and cFclose
 * frees both. An existing file that IsCatalogueFile accepts can only be opened when it is being
 * created.
 */
#include "Global_FastIO.h"

#include "CatalogueFiles.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Numbers handed out as stream numbers; starts at 10 like the design's, wraps back to 10.
qint32 g_nextSequence = 10;

// Returns the current number and advances the counter; the value after qint32's maximum is 10, so
// the maximum is handed out once and then numbering restarts at 10.
qint32 takeSequenceNumber() {
    const qint32 number = g_nextSequence;
    g_nextSequence = (g_nextSequence == std::numeric_limits<qint32>::max()) ? 10 : g_nextSequence + 1;
    return number;
}

// a + b, or false when it leaves the 64-bit range.
bool addPositions(qint64 a, qint64 b, qint64 &sum) { return !__builtin_add_overflow(a, b, &sum); }
} // namespace

// An empty name selects the memory stream. fmCreate is removed from the mode and kept as its own
// flag, and Open's error code is passed back through IOError.
TFastFile::TFastFile(const QString &FileName, quint32 Flags, int &IOError)
    : m_fileName(FileName), m_memory(FileName.isEmpty()), m_mode(Flags & ~fmCreate),
      m_create((Flags & fmCreate) != 0), m_sequence(takeSequenceNumber()) {
    IOError = Open();
}

TFastFile::~TFastFile() { Close(); }

// Reopening closes first, which also writes pending output, and then resets every position and
// buffer count.
int TFastFile::Open() {
    if (m_open)
        Close();
    m_rawPosition = 0;
    m_bufferFill = m_remaining = m_readPosition = m_pending = 0;
    m_lastError = 0;
    m_sizeAtOpen = 0;
    if (m_memory) {
        m_stream.clear();
        m_open = true;
        return 0;
    }
    // With create, the file is opened read-write and truncated whatever the mode says; otherwise
    // the low two bits of the mode choose write-only, read-write or read-only.
    int flags = O_CLOEXEC;
    if (m_create)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if ((m_mode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((m_mode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    const QByteArray name = QFile::encodeName(m_fileName);
    // The refusal applies only without create, and it happens before any descriptor is opened.
    if (!m_create && IsCatalogueFile(m_fileName)) {
        m_lastError = EACCES;
        return m_lastError;
    }
    m_fd = ::open(name.constData(), flags, 0666);
    if (m_fd < 0) {
        m_lastError = errno;
        return m_lastError;
    }
    // If fstat fails, m_sizeAtOpen stays 0.
    struct stat st {};
    if (::fstat(m_fd, &st) == 0)
        m_sizeAtOpen = st.st_size;
    m_open = true;
    return 0;
}

void TFastFile::Close() {
    if (!m_open)
        return;
    // Pending output is written first; if that write fails, the file is still closed. Swapping
    // with an empty vector releases the memory stream's capacity, not just its contents.
    writePending();
    if (m_memory) {
        std::vector<char>().swap(m_stream);
    } else {
        ::close(m_fd);
        m_fd = -1;
    }
    m_open = false;
    m_bufferFill = m_remaining = m_readPosition = m_pending = 0;
}

// Reports 0 when the file is closed or fstat fails. Bytes still waiting in the write buffer are
// not counted.
qint64 TFastFile::Size() {
    if (!m_open)
        return 0;
    if (m_memory)
        return static_cast<qint64>(m_stream.size());
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
}

// Loops until count bytes arrive, end of file, or an error, and retries after EINTR. m_rawPosition
// advances by the bytes actually read. In memory, a position past the end yields 0.
qint64 TFastFile::rawRead(void *buffer, qint64 count) {
    if (!m_open || count <= 0)
        return 0;
    if (m_memory) {
        const qint64 size = static_cast<qint64>(m_stream.size());
        const qint64 available = m_rawPosition < size ? size - m_rawPosition : 0;
        const qint64 n = std::min(count, available);
        if (n > 0)
            std::memcpy(buffer, m_stream.data() + m_rawPosition, static_cast<size_t>(n));
        m_rawPosition += n;
        return n;
    }
    qint64 done = 0;
    char *out = static_cast<char *>(buffer);
    while (done < count) {
        const ssize_t n = ::read(m_fd, out + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_lastError = errno;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    m_rawPosition += done;
    return done;
}

qint64 TFastFile::rawWrite(const void *buffer, qint64 count) {
    if (!m_open || count <= 0)
        return 0;
    // A position past the end makes resize zero-fill the gap. Overflow, max_size or bad_alloc
    // returns 0 with nothing written.
    if (m_memory) {
        qint64 end = 0;
        if (!addPositions(m_rawPosition, count, end) || end > static_cast<qint64>(m_stream.max_size()))
            return 0;
        if (end > static_cast<qint64>(m_stream.size())) {
            try {
                m_stream.resize(static_cast<size_t>(end));
            } catch (const std::bad_alloc &) {
                return 0;
            }
        }
        std::memcpy(m_stream.data() + m_rawPosition, buffer, static_cast<size_t>(count));
        m_rawPosition = end;
        return count;
    }
    qint64 done = 0;
    const char *in = static_cast<const char *>(buffer);
    while (done < count) {
        const ssize_t n = ::write(m_fd, in + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write ends the loop like an error. errno is not stored here; callers set
        // m_lastError to -1.
        if (n <= 0)
            break;
        done += n;
    }
    m_rawPosition += done;
    return done;
}

// In memory any position is accepted, including one past the end. Callers keep it non-negative.
bool TFastFile::rawSeek(qint64 position) {
    if (!m_open)
        return false;
    if (!m_memory && ::lseek(m_fd, position, SEEK_SET) < 0) {
        m_lastError = errno;
        return false;
    }
    m_rawPosition = position;
    return true;
}

bool TFastFile::writePending() {
    if (m_pending == 0)
        return true;
    const qint64 count = m_pending;
    // The pending count is cleared before the write, so after a failure the buffered bytes are not
    // tried again.
    m_pending = 0;
    if (rawWrite(m_writeBuffer, count) != count) {
        m_lastError = -1;
        return false;
    }
    return true;
}

// The descriptor is ahead of the logical position by the unread bytes. For example, 4096 bytes
// buffered from offset 0 with 100 consumed leaves 3996 remaining, and the seek goes back to 100.
void TFastFile::dropReadBuffer() {
    if (m_remaining > 0)
        rawSeek(m_rawPosition - m_remaining);
    m_bufferFill = m_remaining = m_readPosition = 0;
}

// On success the error that existed before the refill is kept. End of file with no errno is marked
// as -1.
bool TFastFile::refill() {
    m_bufferFill = m_remaining = m_readPosition = 0;
    const int before = m_lastError;
    m_lastError = 0;
    const qint64 n = rawRead(m_readBuffer, ReadBufferSize);
    if (n <= 0) {
        if (m_lastError == 0)
            m_lastError = -1;
        return false;
    }
    m_lastError = before;
    m_bufferFill = m_remaining = static_cast<int>(n);
    return true;
}

// Buffered bytes are copied first. What is still needed then goes straight to the caller when it
// is at least ReadBufferSize; otherwise the buffer is refilled. A short read sets m_lastError to
// -1 when no errno was recorded.
qint64 TFastFile::Read(void *Buffer, qint64 Count) {
    if (!m_open || Count <= 0 || !Buffer)
        return 0;
    if (!writePending())
        return 0;
    char *out = static_cast<char *>(Buffer);
    qint64 copied = 0;
    while (copied < Count) {
        if (m_remaining > 0) {
            const int take = static_cast<int>(std::min<qint64>(m_remaining, Count - copied));
            std::memcpy(out + copied, m_readBuffer + m_readPosition, static_cast<size_t>(take));
            m_readPosition += take;
            m_remaining -= take;
            copied += take;
            continue;
        }
        const qint64 need = Count - copied;
        if (need >= ReadBufferSize) {
            // Large reads bypass the buffer; the buffer is then empty.
            m_bufferFill = m_readPosition = 0;
            m_lastError = 0;
            const qint64 n = rawRead(out + copied, need);
            copied += n;
            if (n < need && m_lastError == 0)
                m_lastError = -1;
            break;
        }
        if (!refill())
            break;
    }
    return copied;
}

// Returns a byte from 0 to 255, or -1 at end of file or on error.
int TFastFile::ReadByte() {
    if (!m_open)
        return -1;
    if (m_pending > 0 && !writePending())
        return -1;
    if (m_remaining == 0 && !refill())
        return -1;
    --m_remaining;
    return static_cast<unsigned char>(m_readBuffer[m_readPosition++]);
}

qint64 TFastFile::Write(const void *Buffer, qint64 Count) {
    if (!m_open || Count <= 0 || !Buffer)
        return 0;
    // A disk file opened read-only without create refuses writes with EBADF.
    if (!m_memory && !m_create && (m_mode & 3) == fmOpenRead) {
        m_lastError = EBADF;
        return 0;
    }
    dropReadBuffer();
    bool ok = true;
    const char *in = static_cast<const char *>(Buffer);
    qint64 done = 0;
    while (done < Count) {
        // With an empty buffer, whole multiples of WriteBufferSize go straight out. For example,
        // 2.5 buffers' worth writes two buffers directly and keeps the last half buffered.
        if (m_pending == 0 && Count - done >= WriteBufferSize) {
            // Whole buffers' worth go out at once, as the buffer would have sent them.
            const qint64 whole = (Count - done) / WriteBufferSize * WriteBufferSize;
            if (rawWrite(in + done, whole) != whole) {
                m_lastError = -1;
                ok = false;
            }
            done += whole;
            continue;
        }
        const int take = static_cast<int>(std::min<qint64>(WriteBufferSize - m_pending, Count - done));
        std::memcpy(m_writeBuffer + m_pending, in + done, static_cast<size_t>(take));
        m_pending += take;
        done += take;
        if (m_pending == WriteBufferSize && !writePending())
            ok = false;
    }
    // Returns all of Count or 0; a partial count is never reported, even when part reached the
    // file.
    return ok ? Count : 0;
}

void TFastFile::Flush() { writePending(); }

// Origin 0, 1 and 2 measure from the start, the current position and the end. On overflow the
// target saturates to 0 or to the largest qint64.
qint64 TFastFile::Seek(int Origin, qint64 Offset) {
    if (!m_open)
        return 0;
    writePending();
    qint64 base = 0;
    if (Origin == 1)
        base = Tell();
    else if (Origin == 2)
        base = Size();
    qint64 target = 0;
    if (!addPositions(base, Offset, target))
        target = Offset < 0 ? 0 : std::numeric_limits<qint64>::max();
    // A target inside the current read buffer only moves the read cursor, with no system call. For
    // example, fill 4096 at raw position 8192 gives bufferStart 4096, so target 5000 sets the read
    // position to 904 with 3192 remaining.
    const qint64 bufferStart = m_rawPosition - m_bufferFill;
    if (m_bufferFill > 0 && target >= bufferStart && target < m_rawPosition) {
        m_readPosition = static_cast<int>(target - bufferStart);
        m_remaining = m_bufferFill - m_readPosition;
        m_lastError = 0;
        return target;
    }
    if (target < 0)
        target = 0;
    // If rawSeek fails, the buffer is kept and the position reported by Tell is returned.
    if (rawSeek(target)) {
        m_bufferFill = m_remaining = m_readPosition = 0;
        m_lastError = 0;
    }
    return Tell();
}

// Unlike Seek, this always empties the read buffer and clamps negative positions to 0.
void TFastFile::SetRawPosition(qint64 Position) {
    if (!m_open)
        return;
    writePending();
    if (rawSeek(std::max<qint64>(Position, 0))) {
        m_bufferFill = m_remaining = m_readPosition = 0;
        m_lastError = 0;
    }
}

// ---- The stream table ----

namespace {
// Rejects a null record, a wrong Magic, or a record whose file is already gone.
TFastFile *fileOf(TCFile *stream) {
    if (!stream || stream->Magic != MSDCRAW_CFILE_MAGIC || !stream->File)
        return nullptr;
    return static_cast<TFastFile *>(stream->File);
}

QString textOf(const TRawChar16 *text) {
    if (!text)
        return QString();
    // Length is counted up to the first zero or 32768 UTF-16 units, whichever comes first.
    qsizetype length = 0;
    while (text[length] != 0 && length < 32768)
        ++length;
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

// Reports the stream's sequence number, not the descriptor, or -1 for an invalid stream.
int32_t cFileno(TCFile *stream) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    return f ? f->SequenceNumber() : -1;
}

// As C's fgets: at most n - 1 bytes, the line feed kept, the rest left in the stream.
char *cFgets(char *buffer, int32_t n, TCFile *stream) {
    // An invalid stream still returns the buffer, emptied, rather than null.
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    if (!f) {
        if (buffer && n > 0)
            buffer[0] = 0;
        return buffer;
    }
    if (!buffer || n <= 0)
        return nullptr;
    int32_t i = 0;
    int c = 0;
    while (i < n - 1) {
        c = f->ReadByte();
        if (c < 0)
            break;
        buffer[i++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[i] = 0;
    // Null is returned only when nothing was read and end of file or an error was reached. With n
    // of 1 the loop never runs, c stays 0, and the empty buffer is returned.
    return (i == 0 && c < 0) ? nullptr : buffer;
}

TCFile *cFopen(const TRawChar16 *name, const TRawChar16 *mode) {
    TFpuGuard fpu;
    const QString fileName = textOf(name);
    if (fileName.isEmpty())
        return nullptr;
    const QString m = textOf(mode);
    // Modes are tested in the order "r+", "r", "w", "a", so for example "w+" behaves as "w". "a"
    // opens an existing file read-write with no create, so a missing file fails. A mode matching
    // none of them reads.
    quint32 flags = TFastFile::fmOpenRead;
    bool append = false;
    if (m.contains(u"r+"))
        flags = TFastFile::fmOpenReadWrite;
    else if (m.contains(u'r'))
        flags = TFastFile::fmOpenRead;
    else if (m.contains(u'w'))
        flags = TFastFile::fmCreate | TFastFile::fmOpenReadWrite;
    else if (m.contains(u'a')) {
        flags = TFastFile::fmOpenReadWrite;
        append = true;
    }
    int error = 0;
    auto file = std::make_unique<TFastFile>(fileName, flags | TFastFile::fmShareDenyNone, error);
    if (error != 0)
        return nullptr;
    auto record = std::make_unique<TCFile>();
    InitCFile(*record);
    if (append) {
        record->AppendMode = 1;
        record->AppendPosition = file->Size();
    }
    record->File = file.release(); // owned by the record until the close entry
    return record.release();
}

int32_t cFclose(TCFile *stream) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    if (!f)
        return -1;
    // Deleting the file closes it, which writes pending output. Magic is cleared before the record
    // is freed.
    delete f;
    stream->File = nullptr;
    stream->Magic = 0;
    delete stream;
    return 0;
}

int64_t cFtell(TCFile *stream) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    return f ? f->Tell() : -1;
}

// Does nothing. Pending output stays buffered until the next read, seek or close.
int32_t cFflush(TCFile *) { return 0; }

int64_t cFread(void *buffer, int64_t size, int64_t count, TCFile *stream) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    if (!f)
        return -1;
    if (!buffer || size <= 0 || count <= 0)
        return 0;
    int64_t total = 0;
    if (__builtin_mul_overflow(size, count, &total))
        return 0;
    // Returns whole items only. For example, size 4, count 3 and 10 bytes left returns 2, although
    // all 10 bytes were consumed.
    return f->Read(buffer, total) / size;
}

// Checks only for null, not Magic, and has no FPU guard.
int32_t cFgetc(TCFile *stream) {
    if (!stream || !stream->File)
        return -1;
    return static_cast<TFastFile *>(stream->File)->ReadByte();
}

int64_t writeItems(TCFile *stream, TFastFile *f, const void *buffer, int64_t size, int64_t count) {
    if (!buffer || size <= 0 || count <= 0)
        return 0;
    int64_t total = 0;
    if (__builtin_mul_overflow(size, count, &total))
        return 0;
    // In append mode each write first seeks to AppendPosition. Because Write returns all or
    // nothing, the append position advances by the whole write or not at all.
    if (stream->AppendMode == 1)
        f->Seek(0, stream->AppendPosition);
    const int64_t written = f->Write(buffer, total);
    if (stream->AppendMode == 1)
        stream->AppendPosition += written;
    return written / size;
}

int64_t cFwrite(const void *buffer, int64_t size, int64_t count, TCFile *stream) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    if (!f)
        return -1;
    return writeItems(stream, f, buffer, size, count);
}

int32_t cFputc(int32_t c, TCFile *stream) {
    TFpuGuard fpu;
    const unsigned char byte = static_cast<unsigned char>(c);
    // A null stream writes the byte to standard output.
    if (!stream) {
        std::fputc(byte, stdout);
        return byte;
    }
    TFastFile *f = fileOf(stream);
    if (!f)
        return -1;
    return writeItems(stream, f, &byte, 1, 1) == 1 ? byte : -1;
}

int32_t cFputs(const char *text, TCFile *stream) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    if (!f || !text)
        return -1;
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    // Returns 1 on success, including for an empty string, and -1 otherwise.
    if (length == 0)
        return 1;
    return writeItems(stream, f, text, 1, length) == length ? 1 : -1;
}

int32_t cFeof(TCFile *stream) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    if (!f)
        return -1;
    // Returns -1 at or past the end, and also for an invalid stream; returns 0 otherwise.
    return f->Tell() >= f->Size() ? -1 : 0;
}

// As C's fseek: 0 on success; -1 with the position unchanged on failure.
int32_t cFseek(TCFile *stream, int64_t offset, int32_t origin) {
    TFpuGuard fpu;
    TFastFile *f = fileOf(stream);
    if (!f || origin < 0 || origin > 2)
        return -1;
    const qint64 base = origin == 0 ? 0 : origin == 1 ? f->Tell() : f->Size();
    qint64 target = 0;
    // The target is computed here so that overflow or a negative result fails before the file
    // moves. Seek is then given an absolute position.
    if (!addPositions(base, offset, target) || target < 0)
        return -1;
    return f->Seek(0, target) == target ? 0 : -1;
}

int32_t cNothing() { return 0; }
} // namespace

void InitCStdioTable(TCStdioTable &Table) {
    // The table is zeroed first, so unset entries are null. Size records the table's layout size
    // for whoever reads it.
    Table = TCStdioTable{};
    Table.Size = sizeof(TCStdioTable);
    Table.Fileno = cFileno;
    Table.Fgets = cFgets;
    Table.Fopen = cFopen;
    Table.Fclose = cFclose;
    Table.Ftell = cFtell;
    Table.Fflush = cFflush;
    Table.Fread = cFread;
    Table.Fgetc = cFgetc;
    Table.Fwrite = cFwrite;
    Table.Fputc = cFputc;
    Table.Fputs = cFputs;
    Table.Feof = cFeof;
    Table.Fseek = cFseek;
    Table.Input = nullptr;
    Table.Output = nullptr;
    Table.Nothing = cNothing;
}

TCFile *InitCFile(TCFile &Record) {
    // The record is zeroed and its Magic set, so fileOf accepts it once File is assigned.
    Record = TCFile{};
    Record.Magic = MSDCRAW_CFILE_MAGIC;
    return &Record;
}
