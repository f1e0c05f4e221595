// The permission checks against the headless desktop, and with a sound server that never answers.

#include "Model/LinuxPermissions.h"
#include "Platform/Pulse/PulseServer.h"
#include "Support/AsyncTesting.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(LinuxPermissions, TheDesktopGrantsBoth)
{
    LinuxPermissions permissions;
    const PermissionFacts expected {true, true};
    for (int i = 0; i < 3; ++i) {
        const auto facts = AsyncTesting::observe(permissions.check());
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return facts->ended; }, 10000));
        ASSERT_TRUE(facts->succeeded()) << facts->failureText().toStdString();
        EXPECT_EQ(*facts->value, expected);
    }
    EXPECT_TRUE(permissions.microphoneGranted());
    EXPECT_TRUE(permissions.accessibilityTrusted());
}

// A sound server that accepts the connection and never answers stands for one that stalled.
TEST(LinuxPermissions, AStalledSoundServerHoldsUpNeitherTheCallerNorASecondCheck)
{
    QTemporaryDir dir;
    QLocalServer silent;
    const QString path = dir.filePath(QStringLiteral("silent"));
    ASSERT_TRUE(silent.listen(path));
    int connections = 0;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] { ++connections; });
    LinuxPermissions permissions(
        std::make_shared<PulseServer>(QStringLiteral("unix:") + path, 300ms));

    const auto first = AsyncTesting::observe(permissions.check());
    const auto second = AsyncTesting::observe(permissions.check());
    // Both calls came back at once, with the reads still waiting for the server elsewhere.
    EXPECT_FALSE(first->ended);
    EXPECT_FALSE(second->ended);

    ASSERT_TRUE(AsyncTesting::runUntil([&] { return first->ended && second->ended; }, 10000));
    ASSERT_TRUE(first->succeeded()) << first->failureText().toStdString();
    ASSERT_TRUE(second->succeeded()) << second->failureText().toStdString();
    EXPECT_FALSE(first->value->microphoneGranted);
    EXPECT_EQ(*first->value, *second->value);
    EXPECT_EQ(connections, 1) << "the second call started a check of its own";

    // Once it has ended, the next call checks again.
    const auto third = AsyncTesting::observe(permissions.check());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return third->ended && connections == 2; }, 10000));
}

} // namespace
