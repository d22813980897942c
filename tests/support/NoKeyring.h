#pragma once
// A keyring that is not there: every call fails with the reason given, nothing is kept and
// nothing can be read. Stands in for a desktop without a keyring service (or a locked one).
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
