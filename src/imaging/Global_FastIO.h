#pragma once
// A file with small read and write buffers, backed by a disk file or by memory, and the table of
// C-stdio-like stream functions through which the RAW library reads the RAW file and writes its
// output. The library reads largely a few bytes at a time, so every access is buffered and a seek
// inside the read buffer costs no I/O.
// User-interface thread only: the sequence counter is shared and unprotected.
#include "MsdcRawAbi.h"

#include <QString>
#include <cfenv>
#include <cstdint>
#include <vector>

// Floating-point discipline at the border to the RAW library: every host routine the library
// calls restores the library's floating-point environment before it returns, and a call into the
// library runs in the default environment (all exceptions masked) and restores the caller's after.
class TFpuGuard {
public:
    explicit TFpuGuard(bool defaultEnvironment = false) {
        fegetenv(&m_saved);
        if (defaultEnvironment)
            fesetenv(FE_DFL_ENV);
    }
    ~TFpuGuard() { fesetenv(&m_saved); }
    TFpuGuard(const TFpuGuard &) = delete;
    TFpuGuard &operator=(const TFpuGuard &) = delete;

private:
    fenv_t m_saved;
};

class TFastFile {
public:
    static constexpr quint32 fmCreate = 0x4000;  // create (empty) the disk file instead of opening it
    static constexpr quint32 fmOpenRead = 0x0000;
    static constexpr quint32 fmOpenWrite = 0x0001;
    static constexpr quint32 fmOpenReadWrite = 0x0002;
    static constexpr quint32 fmShareDenyNone = 0x0040; // files are always shared on Linux
    static constexpr int ReadBufferSize = 4096;
    static constexpr int WriteBufferSize = 1024;

    // An empty FileName makes a memory-backed file. IOError receives the open result: 0, or the
    // system's error number.
    TFastFile(const QString &FileName, quint32 Flags, int &IOError);
    ~TFastFile();
    TFastFile(const TFastFile &) = delete;
    TFastFile &operator=(const TFastFile &) = delete;

    int Open();  // closes first when open; returns 0 or the system's error number
    void Close();
    bool IsOpen() const { return m_open; }
    bool IsMemory() const { return m_memory; }
    QString FileName() const { return m_fileName; }

    qint64 Size();
    qint64 RawPosition() const { return m_rawPosition; }
    qint64 Tell() const { return m_rawPosition - m_remaining + m_pending; }
    // Origin 0 from the start, 1 from the current position, 2 from the end; a negative target
    // lands at 0. Returns the new position.
    qint64 Seek(int Origin, qint64 Offset);
    void SetRawPosition(qint64 Position);
    qint64 Read(void *Buffer, qint64 Count);
    int ReadByte(); // 0..255, or -1 with LastError set at the end of the file or on an error
    qint64 Write(const void *Buffer, qint64 Count); // Count, or 0 when a write-out was short
    void Flush();
    int LastError() const { return m_lastError; }
    qint32 SequenceNumber() const { return m_sequence; }
    qint64 SizeAtOpen() const { return m_sizeAtOpen; }

private:
    bool writePending();   // writes the write buffer out at the logical position
    void dropReadBuffer(); // moves the raw position back to the logical one
    bool refill();
    qint64 rawRead(void *buffer, qint64 count);
    qint64 rawWrite(const void *buffer, qint64 count);
    bool rawSeek(qint64 position);

    QString m_fileName;
    int m_fd = -1;
    bool m_memory = false;
    quint32 m_mode = 0;
    bool m_open = false;
    bool m_create = false;
    qint64 m_sizeAtOpen = 0;
    qint64 m_rawPosition = 0;
    int m_bufferFill = 0;
    int m_remaining = 0;
    int m_readPosition = 0;
    int m_pending = 0;
    qint32 m_sequence = 0;
    int m_lastError = 0;
    std::vector<char> m_stream; // memory backing
    char m_readBuffer[ReadBufferSize];
    char m_writeBuffer[WriteBufferSize];
};

// Fills a table: its size, the thirteen entries and the no-op, both stream slots empty.
void InitCStdioTable(TCStdioTable &Table);
// Zeroes a stream record, sets its magic and hands out its address.
TCFile *InitCFile(TCFile &Record);
