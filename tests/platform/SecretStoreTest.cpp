#include "SecretStore.h"

#include <QUuid>
#include <gtest/gtest.h>

TEST(SecretStore, MemoryStoreRoundTrip) {
    TMemorySecretStore s;
    QString error;
    EXPECT_EQ(s.ReadSecret(QStringLiteral("k"), &error), QString());
    EXPECT_TRUE(s.WriteSecret(QStringLiteral("k"), QStringLiteral("p\u00e4ss"), &error));
    EXPECT_EQ(s.ReadSecret(QStringLiteral("k"), &error), QStringLiteral("p\u00e4ss"));
    EXPECT_TRUE(s.DeleteSecret(QStringLiteral("k"), &error));
    EXPECT_TRUE(s.DeleteSecret(QStringLiteral("k"), &error));
    EXPECT_EQ(s.ReadSecret(QStringLiteral("k"), &error), QString());
}

// The desktop keyring either keeps the secret or says why it cannot; it never hangs and never
// falls back to a file.
TEST(SecretStore, KeychainStoreAnswers) {
    TKeychainSecretStore s(QStringLiteral("KalvoStockTest"));
    const QString key = QStringLiteral("test/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    if (s.WriteSecret(key, QStringLiteral("secret"), &error)) {
        EXPECT_EQ(s.ReadSecret(key, &error), QStringLiteral("secret"));
        EXPECT_TRUE(s.DeleteSecret(key, &error)) << qPrintable(error);
    } else {
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        EXPECT_FALSE(s.ReadSecret(key, &error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}
