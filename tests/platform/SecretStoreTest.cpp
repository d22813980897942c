#include "SecretStore.h"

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
