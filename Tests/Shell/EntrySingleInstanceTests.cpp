/*
 * Runs a listening instance on the test's own thread and checks what reaches it through its socket
 * path. forwardOrListen returns false to the caller that becomes the listener and true to one
 * whose arguments were handed over, which the listener reports through launchedAgain. The listener
 * needs this thread's event loop to turn, so waits here pump events instead of blocking.
 */
#include "Shell/SingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

namespace {

// A later launch runs in another process; here it runs on another thread, so the running
// instance's event loop can answer while the launch waits.
std::future<bool> launchAgain(const QString &path, const QStringList &arguments)
{
    // Both values are captured by copy, so the launch holds no reference to the caller's
    // variables, and its SingleInstance is created, used and destroyed on the one worker thread.
    return std::async(std::launch::async, [path, arguments] {
        SingleInstance later(path);
        return later.forwardOrListen(arguments);
    });
}

bool waitFor(std::future<bool> &future)
{
    // Polls without blocking and lets qWait run the event loop, for up to 500 × 10 ms, about 5 s.
    // After that get() blocks until the launch returns; it also empties the future, so wait once
    // per launch.
    for (int i = 0;
         i < 500 && future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
        QTest::qWait(10);
    return future.get();
}

TEST(EntrySingleInstance, LaterLaunchHandsItsArgumentsToTheRunningOne)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("parlo.socket"));
    SingleInstance running(path);
    ASSERT_FALSE(running.forwardOrListen({QStringLiteral("/usr/bin/parlo")}));
    ASSERT_TRUE(running.isListening());
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QSignalSpy launched(&running, &SingleInstance::launchedAgain);

    // The ü and the trailing empty string must survive the transfer unchanged.
    const QStringList arguments {QStringLiteral("/usr/bin/parlo"),
                                 QStringLiteral("parlo://auth?code=a&b=ü"), QString()};
    auto later = launchAgain(path, arguments);
    EXPECT_TRUE(waitFor(later));
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.at(0).at(0).toStringList(), arguments);
}

TEST(EntrySingleInstance, ASocketLeftByACrashIsReplaced)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("parlo.socket"));
    {
        // An ordinary file with nobody listening stands for the leftover socket.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance running(path);
    EXPECT_FALSE(running.forwardOrListen({}));
    EXPECT_TRUE(running.isListening());
}

TEST(EntrySingleInstance, MalformedMessagesAreDropped)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("parlo.socket"));
    SingleInstance running(path);
    ASSERT_FALSE(running.forwardOrListen({}));
    QSignalSpy launched(&running, &SingleInstance::launchedAgain);

    // A count far beyond what arrived must not allocate or wait forever.
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(1000));
    // The client never closes its end, so the disconnect awaited below comes from the running
    // instance.
    client.write(QByteArray::fromHex("7fffffff"));
    client.flush();
    for (int i = 0; i < 200 && client.state() != QLocalSocket::UnconnectedState; ++i) {
        QCoreApplication::processEvents();
        client.waitForDisconnected(10);
    }
    EXPECT_EQ(client.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(launched.size(), 0);

    // The running instance still serves a proper launch afterwards.
    auto later = launchAgain(path, {QStringLiteral("x")});
    EXPECT_TRUE(waitFor(later));
    EXPECT_EQ(launched.size(), 1);
}

} // namespace
