#include "Model/LocalServiceLauncher.h"

#include "Store/HistoryStore.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTcpSocket>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of the service's folder that only this user may have written and may read.
QByteArray privateFile(const QString &path, qint64 maximumBytes)
{
    struct stat status
    { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & 077) != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(maximumBytes).trimmed();
}

} // namespace

LocalServiceLauncher::LocalServiceLauncher() = default;

LocalServiceLauncher::~LocalServiceLauncher()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->closeWriteChannel();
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

bool LocalServiceLauncher::proves(const QUrl &baseURL, const QByteArray &secret, int timeoutMs)
{
    if (baseURL.scheme() != QLatin1String("http") || !QHostAddress(baseURL.host()).isLoopback())
        return false;
    const QByteArray nonce = BuiltInService::newNonce();
    if (nonce.isEmpty())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(baseURL.host(), quint16(baseURL.port(80)));
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    const QByteArray host = baseURL.host().toLatin1() + ':' + QByteArray::number(baseURL.port(80));
    socket.write("GET /v1/owner HTTP/1.1\r\nHost: " + host + "\r\n"
                 + BuiltInService::challengeHeader + ": " + nonce
                 + "\r\nConnection: close\r\n\r\n");
    // A short answer, read to its end within the time and 8 KB.
    QByteArray answer;
    while (answer.size() < 8192 && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        answer += socket.read(8192 - answer.size());
    }
    socket.abort();
    const qsizetype split = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200") || split < 0)
        return false;
    return BuiltInService::answerProves(answer.mid(split + 4), secret, nonce);
}

std::optional<BuiltInService::Endpoint> LocalServiceLauncher::find(const QString &folder,
                                                                   int timeoutMs)
{
    const QByteArray secret = privateFile(folder + QStringLiteral("/owner.key"), 256);
    const QUrl address(
        QString::fromUtf8(privateFile(folder + QStringLiteral("/service.address"), 256)),
        QUrl::StrictMode);
    if (secret.size() != 64 || !address.isValid())
        return std::nullopt;
    if (!proves(address, secret, timeoutMs))
        return std::nullopt;
    return BuiltInService::Endpoint {address, secret};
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

qint64 LocalServiceLauncher::processId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

void LocalServiceLauncher::handOverKey(const std::optional<QString> &key)
{
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    const QByteArray text = key.value_or(QString()).trimmed().toUtf8();
    // A key is one line; anything that would break the line protocol is not sent.
    if (text.contains('\n') || text.contains('\r'))
        return;
    m_process->write("gemini-key " + text + '\n');
    m_process->waitForBytesWritten(1000);
}

bool LocalServiceLauncher::ensureRunning(const QUrl &serverURL, const std::optional<QString> &key)
{
    if (serverURL != Tessel::defaultServerURL() || !BuiltInService::isDefaultLocal())
        return true;
    const QString folder = dataFolder();
    // Ours already: one run by hand on this folder, or another instance's.
    if (const auto found = find(folder)) {
        BuiltInService::publish(found);
        return true;
    }
    const QString program = executable();
    if (program.isEmpty()) {
        qCWarning(lcAppModel, "parlo-service is not installed beside parlo; sign-in needs it.");
        return false;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                           folder, QStringLiteral("--gemini-key-stdin")});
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
    m_process = std::move(process);
    handOverKey(key);
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (const auto found = find(folder, 500)) {
            BuiltInService::publish(found);
            return true;
        }
        // It ended: another service of this user's (same folder) won the race and serves, or it
        // could not start (its reason is on the standard error). The state of a process is only
        // learned by waiting on it here, outside the event loop.
        if (m_process->state() == QProcess::NotRunning || m_process->waitForFinished(20)) {
            m_process.reset();
            const auto found = find(folder);
            BuiltInService::publish(found);
            return found.has_value();
        }
    }
    qCWarning(lcAppModel, "parlo-service did not answer with the owner's proof within %d ms",
              startTimeoutMs);
    return false;
}
