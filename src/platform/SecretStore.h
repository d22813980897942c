#pragma once
// Passwords live in the desktop keyring, never in the catalogue or the settings file. Callers
// address a secret by a key of their own ("stock/3/ftp"); the store keeps it under the
// program's service name. User-interface thread only.
#include <QString>
#include <map>
#include <optional>

class TSecretStore {
public:
    virtual ~TSecretStore();
    // True on success; otherwise *error says why (no keyring, access denied, ...).
    virtual bool WriteSecret(const QString &key, const QString &secret, QString *error) = 0;
    // The secret, an empty text when none is stored under the key, or nothing on failure.
    virtual std::optional<QString> ReadSecret(const QString &key, QString *error) = 0;
    // Removing a key that holds nothing succeeds.
    virtual bool DeleteSecret(const QString &key, QString *error) = 0;
};

// The real store: QtKeychain on the Secret Service. Never falls back to a file in the clear.
class TKeychainSecretStore final : public TSecretStore {
public:
    explicit TKeychainSecretStore(const QString &service = QStringLiteral("KalvoStock"));
    bool WriteSecret(const QString &key, const QString &secret, QString *error) override;
    std::optional<QString> ReadSecret(const QString &key, QString *error) override;
    bool DeleteSecret(const QString &key, QString *error) override;

private:
    QString m_service;
};

// A store that keeps its secrets in memory for as long as it lives (tests, and a session that
// wants no keyring).
class TMemorySecretStore final : public TSecretStore {
public:
    bool WriteSecret(const QString &key, const QString &secret, QString *error) override;
    std::optional<QString> ReadSecret(const QString &key, QString *error) override;
    bool DeleteSecret(const QString &key, QString *error) override;
    const std::map<QString, QString> &Secrets() const { return m_secrets; }

private:
    std::map<QString, QString> m_secrets;
};
