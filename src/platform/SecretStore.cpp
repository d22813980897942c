#include "SecretStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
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
            *error = TKeychainSecretStore::PlainReason(job.error(), job.errorString());
        return false;
    }
    return true;
}
} // namespace

TKeychainSecretStore::TKeychainSecretStore(const QString &service) : m_service(service) {}

QString TKeychainSecretStore::service(const QString &label) const {
    return label.isEmpty() ? m_service : m_service + QStringLiteral(": ") + label;
}

QString TKeychainSecretStore::PlainReason(int keychainError, const QString &text) {
    // D-Bus names the missing service in its own words, and QtKeychain says only "Unknown error"
    // when no keyring library can be loaded at all; the user needs to know only that there is no
    // keyring to ask.
    const bool noService = keychainError == QKeychain::NoBackendAvailable ||
                           (keychainError == QKeychain::OtherError && text == QLatin1String("Unknown error")) ||
                           text.contains(QLatin1String("org.freedesktop.secrets")) ||
                           text.contains(QLatin1String("ServiceUnknown")) ||
                           text.contains(QLatin1String("D-Bus is not running")) ||
                           text.contains(QLatin1String("not provided by any"));
    if (noService)
        return QStringLiteral("no keyring service is running on this computer");
    if (keychainError == QKeychain::AccessDenied || keychainError == QKeychain::AccessDeniedByUser ||
        text.contains(QLatin1String("locked"), Qt::CaseInsensitive))
        return QStringLiteral("the keyring is locked");
    return text.isEmpty() ? QStringLiteral("the keyring refused it")
                          : QStringLiteral("the keyring refused it (") + text + QLatin1Char(')');
}

bool TKeychainSecretStore::HoldsLockedEntry(const QString &key, const QString &service, const QString &busAddress) {
    // libsecret, behind QtKeychain, answers "no such entry" for an entry in a locked collection
    // when its unlock prompt is dismissed; the Secret Service itself tells the locked entries
    // apart without unlocking them. QtKeychain files an entry under "user" (the key) and
    // "server" (the service name).
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusConnection bus = busAddress.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(busAddress, QStringLiteral("kalvo-keyring-") + busAddress);
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("SearchItems"));
    call << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    const QDBusMessage reply = bus.call(call, QDBus::Block, KeyringTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return false;
    return !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
}

bool TKeychainSecretStore::WriteSecret(const QString &key, const QString &label, const QString &secret,
                                       QString *error) {
    QKeychain::WritePasswordJob job(service(label));
    job.setKey(key);
    job.setTextData(secret);
    return runJob(job, error);
}

std::optional<QString> TKeychainSecretStore::ReadSecret(const QString &key, const QString &label, QString *error) {
    QKeychain::ReadPasswordJob job(service(label));
    job.setKey(key);
    QString why;
    if (runJob(job, &why))
        return job.textData();
    if (job.error() == QKeychain::EntryNotFound) {
        // A saved password behind a lock is no password that was never saved.
        if (!HoldsLockedEntry(key, service(label)))
            return QString();
        why = QStringLiteral("the keyring is locked");
    }
    if (error)
        *error = why;
    return std::nullopt;
}

bool TKeychainSecretStore::DeleteSecret(const QString &key, const QString &label, QString *error) {
    QKeychain::DeletePasswordJob job(service(label));
    job.setKey(key);
    QString why;
    if (runJob(job, &why) || job.error() == QKeychain::EntryNotFound)
        return true;
    if (error)
        *error = why;
    return false;
}

bool TMemorySecretStore::WriteSecret(const QString &key, const QString &label, const QString &secret, QString *) {
    m_secrets[key] = secret;
    m_labels[key] = label;
    return true;
}

// As in the keyring, an entry is found by its key and its label together.
std::optional<QString> TMemorySecretStore::ReadSecret(const QString &key, const QString &label, QString *) {
    const auto it = m_secrets.find(key);
    return it == m_secrets.end() || m_labels[key] != label ? QString() : it->second;
}

bool TMemorySecretStore::DeleteSecret(const QString &key, const QString &label, QString *) {
    if (m_secrets.count(key) && m_labels[key] == label) {
        m_secrets.erase(key);
        m_labels.erase(key);
    }
    return true;
}
