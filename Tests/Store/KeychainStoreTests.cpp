#include "Store/KeychainStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each test runs in its own process, so the keychain here never saw a working session bus.
TEST(KeychainStoreWithoutSecretService, ReadsNothingWritesFalseAndStillFindsTheEnvironmentKey)
{
    const QTemporaryDir empty;
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + empty.path() + "/no-bus"));
    EXPECT_EQ(KeychainStore::loadAPIKey(false), std::nullopt);
    EXPECT_EQ(KeychainStore::loadAPIKey(true), std::nullopt);
    EXPECT_EQ(KeychainStore::loadSessionToken(), std::nullopt);
    EXPECT_FALSE(KeychainStore::saveAPIKey(QStringLiteral("key")));
    EXPECT_FALSE(KeychainStore::saveSessionToken(QStringLiteral("token")));
    // Removing needs the service too: without it nothing can be confirmed as removed.
    EXPECT_FALSE(KeychainStore::saveSessionToken(std::nullopt));

    qputenv("TESSEL_API_KEY", "env-key");
    EXPECT_EQ(KeychainStore::resolveAPIKey(false, empty.path()), QStringLiteral("env-key"));
    qunsetenv("TESSEL_API_KEY");
}
