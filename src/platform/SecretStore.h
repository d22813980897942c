#pragma once
// Passwords live in the desktop keyring, never in the catalogue or the settings file. Callers
// address a secret by a key of their own ("stock/3/ftp") and give it a label that says whose it
// is ("FTP password of Shutterfoo"); the keyring shows the label and finds the entry by the key
// and the label together. User-interface thread only.
#include <QString>
#include <map>
#include <optional>

class TSecretStore {
public:
    virtual ~TSecretStore();
    // True on success; otherwise *error says why in plain words ("no keyring service is
    // running", "the keyring is locked", ...).
    virtual bool WriteSecret(const QString &key, const QString &label, const QString &secret, QString *error) = 0;
    // The secret, an empty text when none is stored under the key, or nothing on failure.
    virtual std::optional<QString> ReadSecret(const QString &key, const QString &label, QString *error) = 0;
    // Removing a key that holds nothing succeeds.
    virtual bool DeleteSecret(const QString &key, const QString &label, QString *error) = 0;
};

// The real store: QtKeychain on the Secret Service. Never falls back to a file in the clear.
// An entry's label is the service name followed by the caller's label.
class TKeychainSecretStore final : public TSecretStore {
public:
    explicit TKeychainSecretStore(const QString &service = QStringLiteral("KalvoStock"));
    bool WriteSecret(const QString &key, const QString &label, const QString &secret, QString *error) override;
    std::optional<QString> ReadSecret(const QString &key, const QString &label, QString *error) override;
    bool DeleteSecret(const QString &key, const QString &label, QString *error) override;
    // What a keyring failure means to the user, from QtKeychain's error code and text.
    static QString PlainReason(int keychainError, const QString &text);
    // Whether the Secret Service holds a locked entry under the key and service name (on the
    // session bus, or the bus at busAddress).
    static bool HoldsLockedEntry(const QString &key, const QString &service, const QString &busAddress = QString());

private:
    QString service(const QString &label) const;
    QString m_service;
};

// A store that keeps its secrets in memory for as long as it lives (tests, and a session that
// wants no keyring). As in the keyring, the key and the label find an entry together; one entry
// per key.
class TMemorySecretStore final : public TSecretStore {
public:
    bool WriteSecret(const QString &key, const QString &label, const QString &secret, QString *error) override;
    std::optional<QString> ReadSecret(const QString &key, const QString &label, QString *error) override;
    bool DeleteSecret(const QString &key, const QString &label, QString *error) override;
    const std::map<QString, QString> &Secrets() const { return m_secrets; }
    const std::map<QString, QString> &Labels() const { return m_labels; }

private:
    std::map<QString, QString> m_secrets;
    std::map<QString, QString> m_labels;
};
