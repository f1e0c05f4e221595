#include "Model/LocalServiceLauncher.h"

#include "Store/HistoryStore.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

LocalServiceLauncher::LocalServiceLauncher() = default;

LocalServiceLauncher::~LocalServiceLauncher()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

bool LocalServiceLauncher::answers(const QUrl &url, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(),
                         quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
    const bool connected = socket.waitForConnected(timeoutMs);
    socket.abort();
    return connected;
}

QString LocalServiceLauncher::executable()
{
    const QString beside
        = QCoreApplication::applicationDirPath() + QStringLiteral("/parlo-service");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("parlo-service"));
}

QString LocalServiceLauncher::dataFolder()
{
    return HistoryStore::defaultDirectory() + QStringLiteral("/service");
}

bool LocalServiceLauncher::ensureRunning(const QUrl &serverURL)
{
    const QUrl local = Tessel::defaultServerURL();
    if (serverURL != local || local.scheme() != QLatin1String("http")
        || !QHostAddress(local.host()).isLoopback())
        return true;
    if (answers(local))
        return true;
    const QString program = executable();
    if (program.isEmpty()) {
        qCWarning(lcAppModel, "parlo-service is not installed beside parlo; sign-in needs it.");
        return false;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments({QStringLiteral("--listen"), local.host(), QStringLiteral("--port"),
                           QString::number(local.port()), QStringLiteral("--data"), dataFolder()});
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    // The service ends with the application, even when the application is killed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start();
    if (!process->waitForStarted(startTimeoutMs)) {
        qCWarning(lcAppModel, "parlo-service did not start: %s",
                  qUtf8Printable(process->errorString()));
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (answers(local, 100)) {
            m_process = std::move(process);
            return true;
        }
        // Another instance (of this user's, on the same data folder) won the race: it serves.
        if (process->state() == QProcess::NotRunning)
            return answers(local, 250);
        QThread::msleep(20);
    }
    qCWarning(lcAppModel, "parlo-service did not answer within %d ms", startTimeoutMs);
    return false;
}
