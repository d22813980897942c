#pragma once
// The checksums FTP servers offer for verifying an upload: XSHA1, XMD5 and XCRC (CRC-32), as
// upper-case hex. Fed while the file is sent, so verifying costs no second pass over it.
#include <QString>
#include <memory>

class TFtpChecksum {
public:
    // command: "XSHA1", "XMD5" or "XCRC".
    explicit TFtpChecksum(const QString &command);
    ~TFtpChecksum();
    TFtpChecksum(const TFtpChecksum &) = delete;
    TFtpChecksum &operator=(const TFtpChecksum &) = delete;

    QString Command() const { return m_command; }
    void Add(const char *data, qint64 size);
    qint64 Count() const { return m_count; }
    // The digest of everything added; the object is spent afterwards.
    QString Hex();
    // Whether a server's answer names the same digest (CRC-32 compared as a number, so
    // "363A3020" and "0363a3020" agree).
    bool Matches(const QString &remoteHex);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_command;
    qint64 m_count = 0;
    QString m_hex;
};
