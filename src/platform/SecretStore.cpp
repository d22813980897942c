#include "SecretStore.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

TSecretStore::~TSecretStore() = default;

namespace {
// A keyring that does not answer within this time counts as unavailable.
constexpr int KeyringTimeoutMs = 30000;

// QtKeychain works through jobs that finish on the event loop; the catalogue needs the answer
// at once, so wait for the job in a local loop.
bool runJob(QKeychain::Job &job, QString *error) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(KeyringTimeoutMs, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        if (error)
            *error = QStringLiteral("the keyring did not answer");
        return false;
    }
    if (job.error() != QKeychain::NoError) {
        if (error)
            *error = job.errorString().isEmpty() ? QStringLiteral("no keyring available")
                                                 : job.errorString();
        return false;
    }
    return true;
}
} // namespace

TKeychainSecretStore::TKeychainSecretStore(const QString &service) : m_service(service) {}

bool TKeychainSecretStore::WriteSecret(const QString &key, const QString &secret, QString *error) {
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(secret);
    return runJob(job, error);
}

std::optional<QString> TKeychainSecretStore::ReadSecret(const QString &key, QString *error) {
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    QString why;
    if (runJob(job, &why))
        return job.textData();
    if (job.error() == QKeychain::EntryNotFound)
        return QString();
    if (error)
        *error = why;
    return std::nullopt;
}

bool TKeychainSecretStore::DeleteSecret(const QString &key, QString *error) {
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    QString why;
    if (runJob(job, &why) || job.error() == QKeychain::EntryNotFound)
        return true;
    if (error)
        *error = why;
    return false;
}

bool TMemorySecretStore::WriteSecret(const QString &key, const QString &secret, QString *) {
    m_secrets[key] = secret;
    return true;
}

std::optional<QString> TMemorySecretStore::ReadSecret(const QString &key, QString *) {
    const auto it = m_secrets.find(key);
    return it == m_secrets.end() ? QString() : it->second;
}

bool TMemorySecretStore::DeleteSecret(const QString &key, QString *) {
    m_secrets.erase(key);
    return true;
}
