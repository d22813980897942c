#include "FakeSecretService.h"
#include "SecretStore.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

TEST(SecretStore, MemoryStoreRoundTrip) {
    TMemorySecretStore s;
    QString error;
    const QString label = QStringLiteral("label");
    EXPECT_EQ(s.ReadSecret(QStringLiteral("k"), label, &error), QString());
    EXPECT_TRUE(s.WriteSecret(QStringLiteral("k"), label, QStringLiteral("p\u00e4ss"), &error));
    EXPECT_EQ(s.ReadSecret(QStringLiteral("k"), label, &error), QStringLiteral("p\u00e4ss"));
    EXPECT_TRUE(s.DeleteSecret(QStringLiteral("k"), label, &error));
    EXPECT_TRUE(s.DeleteSecret(QStringLiteral("k"), label, &error));
    EXPECT_EQ(s.ReadSecret(QStringLiteral("k"), label, &error), QString());
}

// The desktop keyring either keeps the secret or says why it cannot; it never hangs and never
// falls back to a file.
TEST(SecretStore, KeychainStoreAnswers) {
    TKeychainSecretStore s(QStringLiteral("KalvoStockTest"));
    const QString key = QStringLiteral("test/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString label = QStringLiteral("FTP password of Test Agency");
    QString error;
    if (s.WriteSecret(key, label, QStringLiteral("secret"), &error)) {
        EXPECT_EQ(s.ReadSecret(key, label, &error), QStringLiteral("secret"));
        EXPECT_TRUE(s.DeleteSecret(key, label, &error)) << qPrintable(error);
    } else {
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        EXPECT_FALSE(s.ReadSecret(key, label, &error).has_value());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QLatin1String("org.freedesktop"))) << qPrintable(error);
    }
}

// What the user reads when the keyring fails: why, in plain words, not D-Bus's own.
TEST(SecretStore, KeyringFailuresSayWhyInPlainWords) {
    struct Case {
        int code;
        const char *text;
        const char *reason;
    };
    const Case cases[] = {
        {5 /* NoBackendAvailable */, "", "no keyring service is running on this computer"},
        {7 /* OtherError */, "The name org.freedesktop.secrets was not provided by any .service files",
         "no keyring service is running on this computer"},
        {7, "Unknown error" /* no keyring library to load */, "no keyring service is running on this computer"},
        {4 /* AccessDenied: libsecret's locked collection */, "Cannot get secret of a locked object",
         "the keyring is locked"},
        {3 /* AccessDeniedByUser */, "", "the keyring is locked"},
        {7, "Something odd", "the keyring refused it (Something odd)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TKeychainSecretStore::PlainReason(c.code, QString::fromLatin1(c.text)), QLatin1String(c.reason))
            << c.text;
}

// libsecret reads an entry of a locked keyring whose unlock prompt was dismissed as no entry at
// all; the Secret Service itself tells a locked entry from a missing one.
TEST(SecretStore, ALockedEntryIsToldFromAMissingOne) {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                  QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    QByteArray address;
    while (!address.contains('\n') && daemon.waitForReadyRead(5000))
        address += daemon.readAllStandardOutput();
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty());
    const QString bus = QString::fromUtf8(address);
    {
        // The service answers on a thread of its own while the store's call waits.
        QThread serviceThread;
        serviceThread.start();
        FakeSecretService service;
        service.LockedEntry = {{QStringLiteral("user"), QStringLiteral("stock/1/ftp")},
                               {QStringLiteral("server"), QStringLiteral("KalvoStock: FTP password of A")}};
        service.moveToThread(&serviceThread);
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusConnection own = QDBusConnection::connectToBus(bus, QStringLiteral("fake-secrets"));
        ASSERT_TRUE(own.isConnected());
        ASSERT_TRUE(own.registerService(QStringLiteral("org.freedesktop.secrets")));
        ASSERT_TRUE(own.registerObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                       QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(TKeychainSecretStore::HoldsLockedEntry(QStringLiteral("stock/1/ftp"),
                                                           QStringLiteral("KalvoStock: FTP password of A"), bus));
        EXPECT_FALSE(TKeychainSecretStore::HoldsLockedEntry(QStringLiteral("stock/2/ftp"),
                                                            QStringLiteral("KalvoStock: FTP password of B"), bus));
        own.unregisterObject(QStringLiteral("/org/freedesktop/secrets"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-secrets"));
        serviceThread.quit();
        serviceThread.wait();
    }
    // No Secret Service on the bus: nothing is locked.
    EXPECT_FALSE(TKeychainSecretStore::HoldsLockedEntry(QStringLiteral("stock/1/ftp"),
                                                        QStringLiteral("KalvoStock: FTP password of A"), bus));
    daemon.terminate();
    daemon.waitForFinished(5000);
}
