// The quit on SIGTERM in a process of its own: a main thread that comes back to its loop ends
// with success; one held past the watchdog's limit is ended by it, with its own status and a log
// line that says so.
#include "Shell/QuitSignals.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Ending
{
    int status = -1;
    QString log;
};

Ending quitWith(const QString &mode)
{
    QProcess helper;
    helper.start(QStringLiteral(QUIT_UNDER_WATCHDOG_PATH), {mode});
    EXPECT_TRUE(helper.waitForStarted());
    // The signals are in place once it says so.
    while (!helper.canReadLine() && helper.state() == QProcess::Running)
        helper.waitForReadyRead(1000);
    EXPECT_EQ(helper.readLine().trimmed(), "ready");
    ::kill(pid_t(helper.processId()), SIGTERM);
    EXPECT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    return {helper.exitCode(), QString::fromUtf8(helper.readAllStandardError())};
}

TEST(QuitWatchdog, AnOrderlyQuitEndsWithSuccessAndNoWordOfACut)
{
    const Ending ending = quitWith(QStringLiteral("orderly"));
    EXPECT_EQ(ending.status, 0);
    EXPECT_FALSE(ending.log.contains(QStringLiteral("cut short"))) << ending.log.toStdString();
}

TEST(QuitWatchdog, AQuitTheWatchdogCutShortEndsWithItsStatusAndSaysSo)
{
    static_assert(QuitSignals::cutShortStatus != 0);
    const Ending ending = quitWith(QStringLiteral("stuck"));
    EXPECT_EQ(ending.status, QuitSignals::cutShortStatus);
    EXPECT_TRUE(
        ending.log.contains(QStringLiteral("quit took longer than 700 ms; it was cut short")))
        << ending.log.toStdString();
}

} // namespace
