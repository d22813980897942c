/*
 * Writes the FTP dialogue to a log file, one line per text line, each stamped with the local time
 * and tagged Sent, Recv or Stat. Outgoing lines first go through MaskCommand, then every line has
 * the known secrets replaced by scrub before it is written. Nothing is written until Open
 * succeeds, or after Close. A failed write silently drops the rest of that chunk.
 */
#include "FtpDialogueLog.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Case-insensitive match of word as the whole first token: "pass x" and "PASS" match, "PASSIVE"
// does not, because the character after the word must be a space or the end.
bool startsWithWord(const QByteArray &line, const char *word) {
    const qsizetype n = static_cast<qsizetype>(std::strlen(word));
    if (line.size() < n || qstrnicmp(line.constData(), word, n) != 0)
        return false;
    return line.size() == n || line.at(n) == ' ';
}

// The name must be followed directly by a colon, and the line must be longer than the name, so
// "Authorization:" matches but a bare "Authorization" does not.
bool isHeader(const QByteArray &line, const char *name) {
    const qsizetype n = static_cast<qsizetype>(std::strlen(name));
    return line.size() > n && qstrnicmp(line.constData(), name, n) == 0 && line.at(n) == ':';
}
} // namespace

TFtpDialogueLog::~TFtpDialogueLog() { Close(); }

// Replaces any earlier list, and keeps the secrets as UTF-8 so they match the raw bytes of the
// dialogue.
void TFtpDialogueLog::SetSecrets(const QStringList &secrets) {
    m_secrets.clear();
    for (const QString &s : secrets) {
        // Very short secrets would blank out ordinary words; their commands are masked anyway.
        if (s.size() >= 3)
            m_secrets.append(s.toUtf8());
    }
}

bool TFtpDialogueLog::Open(QString *error) {
    Close();
    const QByteArray path = QFile::encodeName(m_fileName);
    // O_TRUNC empties a previous log of the same name, and O_NOFOLLOW makes the open fail when the
    // last path component is a symbolic link.
    m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // An older file of the same name may have been created with wider rights.
    ::fchmod(m_fd, 0600);
    return true;
}

void TFtpDialogueLog::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TFtpDialogueLog::Sent(const QByteArray &text) { writeLines("Sent", text, true); }
void TFtpDialogueLog::Received(const QByteArray &text) { writeLines("Recv", text, false); }
void TFtpDialogueLog::Status(const QByteArray &text) { writeLines("Stat", text, false); }

QByteArray TFtpDialogueLog::MaskCommand(const QByteArray &line) {
    if (startsWithWord(line, "PASS"))
        return QByteArrayLiteral("PASS ****");
    if (startsWithWord(line, "ACCT"))
        return QByteArrayLiteral("ACCT ****");
    if (isHeader(line, "Proxy-Authorization"))
        return QByteArrayLiteral("Proxy-Authorization: ****");
    if (isHeader(line, "Authorization"))
        return QByteArrayLiteral("Authorization: ****");
    return line;
}

QByteArray TFtpDialogueLog::scrub(QByteArray line) const {
    for (const QByteArray &secret : m_secrets)
        line.replace(secret, QByteArrayLiteral("****"));
    return line;
}

void TFtpDialogueLog::writeLines(const char *direction, const QByteArray &text, bool outgoing) {
    if (m_fd < 0)
        return;
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    QByteArray out;
    // Every line of one chunk gets the same stamp; CRLF endings lose their CR, and empty lines are
    // skipped.
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (outgoing)
            line = MaskCommand(line);
        out += stamp + ' ' + direction + ": " + scrub(line) + '\n';
    }
    const char *p = out.constData();
    qsizetype left = out.size();
    // write may take only part of the buffer, so the loop goes on from where it stopped, and it
    // retries when a signal interrupts the call.
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full disk costs the log, never the upload
        p += n;
        left -= n;
    }
}
