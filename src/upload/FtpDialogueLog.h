#pragma once
// The raw FTP dialogue of one upload, one file per worker in the log folder. Passwords never
// reach it: the password and account commands are written as "PASS ****" / "ACCT ****",
// authorization headers to a proxy are masked, and any known secret that still turns up in a
// line is replaced. The file is created readable by its owner only.
// The name is set on the user-interface thread while binding; everything else runs on the
// worker thread that owns the transfer.
#include <QByteArray>
#include <QString>
#include <QStringList>

class TFtpDialogueLog {
public:
    TFtpDialogueLog() = default;
    ~TFtpDialogueLog();
    TFtpDialogueLog(const TFtpDialogueLog &) = delete;
    TFtpDialogueLog &operator=(const TFtpDialogueLog &) = delete;

    void SetFileName(const QString &fileName) { m_fileName = fileName; }
    QString FileName() const { return m_fileName; }
    // Texts to scrub from every line (the account and proxy passwords).
    void SetSecrets(const QStringList &secrets);

    // Creates the file afresh (mode 0600). False with *error when it cannot be created.
    bool Open(QString *error = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // One chunk of the dialogue as the transport sees it; may hold several lines.
    void Sent(const QByteArray &text);
    void Received(const QByteArray &text);
    void Status(const QByteArray &text);

    // The line as the log shows a command we sent: "PASS secret" becomes "PASS ****".
    static QByteArray MaskCommand(const QByteArray &line);

private:
    void writeLines(const char *direction, const QByteArray &text, bool outgoing);
    QByteArray scrub(QByteArray line) const;

    QString m_fileName;
    QList<QByteArray> m_secrets;
    int m_fd = -1;
};
