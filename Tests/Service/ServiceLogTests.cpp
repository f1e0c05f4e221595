// What the program's log and signals show of requests from outside: a forged line or a terminal
// control sequence in a path is written escaped, and the signals a session sends end the
// service as SIGTERM does.

#include "ServiceTesting.h"

#include <QMutex>
#include <csignal>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

QMutex logGuard;
QByteArray logged;

void keepLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker lock(&logGuard);
    logged += message.toUtf8() + '\n';
}

} // namespace

TEST(ServiceLog, ARequestPathCannotForgeALineOrSendTheTerminalControls)
{
    ServiceConfig config = testConfig({});
    config.verbose = true;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QtMessageHandler previous = qInstallMessageHandler(keepLog);
    const Answer answer = service.call(
        "GET", QStringLiteral("v1/%0aparlo.service:%20POST%20/v1/sync%20200%1b%5b2J"));
    qInstallMessageHandler(previous);
    EXPECT_EQ(answer.status, 404);
    const QMutexLocker lock(&logGuard);
    EXPECT_TRUE(logged.contains("/v1/\\x0aparlo.service: POST /v1/sync 200\\x1b[2J"))
        << logged.toStdString();
    for (const QByteArray &line : logged.split('\n'))
        EXPECT_FALSE(line.startsWith("parlo.service: POST")) << line.toStdString();
    EXPECT_FALSE(logged.contains('\x1b'));
}

TEST(ServiceSignals, HangUpAndUserSignalsEndTheServiceCleanlyAndABrokenPipeDoesNot)
{
    for (const int signal : {SIGHUP, SIGUSR1, SIGPIPE}) {
        SCOPED_TRACE(signal);
        QTemporaryDir folder;
        ServiceProcess service(folder.path());
        ASSERT_TRUE(service.started()) << service.output().toStdString();
        ASSERT_EQ(::kill(pid_t(service.pid()), signal), 0);
        if (signal == SIGPIPE) {
            // Still serving.
            QNetworkAccessManager network;
            EXPECT_EQ(call(network, "GET", service.url(QStringLiteral("v1/auth/providers"))).status,
                      200);
        }
        // Ended (or, for SIGPIPE, ends on SIGTERM) with code 0, as SIGTERM ends it.
        EXPECT_EQ(service.terminate(), 0);
    }
}
