#pragma once
// Keyrings in trouble, for tests. NoKeyringStore: a keyring that is not there; every call fails
// with the reason given, nothing is kept and nothing can be read. LockedKeyringStore: a keyring
// that holds its entries but refuses every call while locked, as the desktop's does when its
// unlock prompt is dismissed; each refused call counts as one prompt the user saw.
#include "SecretStore.h"

class NoKeyringStore final : public TSecretStore {
public:
    explicit NoKeyringStore(QString reason = QStringLiteral("no keyring service is running on this computer"))
        : m_reason(std::move(reason)) {}
    bool WriteSecret(const QString &, const QString &, const QString &, QString *error) override { return fail(error); }
    std::optional<QString> ReadSecret(const QString &, const QString &, QString *error) override {
        fail(error);
        return std::nullopt;
    }
    bool DeleteSecret(const QString &, const QString &, QString *error) override { return fail(error); }

private:
    bool fail(QString *error) const {
        if (error)
            *error = m_reason;
        return false;
    }
    QString m_reason;
};

class LockedKeyringStore final : public TSecretStore {
public:
    bool Locked = true;
    int Prompts = 0; // calls made while locked
    TMemorySecretStore Entries;

    bool WriteSecret(const QString &key, const QString &label, const QString &secret, QString *error) override {
        return open(error) && Entries.WriteSecret(key, label, secret, error);
    }
    std::optional<QString> ReadSecret(const QString &key, const QString &label, QString *error) override {
        if (!open(error))
            return std::nullopt;
        return Entries.ReadSecret(key, label, error);
    }
    bool DeleteSecret(const QString &key, const QString &label, QString *error) override {
        return open(error) && Entries.DeleteSecret(key, label, error);
    }

private:
    bool open(QString *error) {
        if (!Locked)
            return true;
        ++Prompts;
        if (error)
            *error = QStringLiteral("the keyring is locked");
        return false;
    }
};
