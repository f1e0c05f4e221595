#include "Model/LocalServiceLauncher.h"

#include "Model/ServiceFiles.h"
#include "Store/HistoryStore.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The service's exit codes (Service/main.cpp).
enum ServiceExit { badConfiguration = 2, anotherService = 3, folderUnusable = 4 };

constexpr qint64 secretBytes = 256;
constexpr qsizetype keptErrorBytes = 8192;
// A service that ran this long before it ended had started well: the pauses start over.
constexpr qint64 steadyRunMs = 30000;

QString servicePrefix()
{
    return QStringLiteral("%1's built-in service").arg(Tessel::name);
}

// The service's own sentence: its last line "parlo-service: …" on the standard error.
QString lastSentence(const QByteArray &errors)
{
    const QList<QByteArray> lines = errors.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->startsWith("parlo-service: "))
            return QString::fromUtf8(line->mid(15)).trimmed();
    return {};
}

bool acceptableKey(const QByteArray &key)
{
    if (key.size() > 256)
        return false;
    for (const char c : key)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

} // namespace

LocalServiceLauncher::LocalServiceLauncher() = default;

LocalServiceLauncher::~LocalServiceLauncher()
{
    m_watching = false;
    if (!m_process)
        return;
    QObject::disconnect(m_process.get(), nullptr, &m_context, nullptr);
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->closeWriteChannel();
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

bool LocalServiceLauncher::proves(const QString &socketPath, const QByteArray &secret,
                                  int timeoutMs)
{
    if (!ServiceFiles::socketProblem(socketPath).isEmpty())
        return false;
    const QByteArray nonce = BuiltInService::newNonce();
    if (nonce.isEmpty())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    socket.write(QByteArray("GET /v1/owner HTTP/1.1\r\nHost: localhost\r\n")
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
    BuiltInService::Endpoint endpoint {Tessel::defaultServerURL(), secret, socketPath};
    return BuiltInService::answerProves(answer.mid(split + 4), secret, nonce, endpoint.address());
}

std::optional<BuiltInService::Endpoint> LocalServiceLauncher::find(const QString &folder,
                                                                   int timeoutMs, QString *problem)
{
    const ServiceFiles::Read secret = ServiceFiles::readPrivate(
        folder + QStringLiteral("/owner.key"), QStringLiteral("The owner key"), secretBytes);
    if (!secret.error.isEmpty()) {
        if (problem && !secret.missing)
            *problem = secret.error;
        return std::nullopt;
    }
    const QByteArray text = secret.data.trimmed();
    if (text.size() != 64) {
        if (problem)
            *problem
                = QStringLiteral("The owner key %1/owner.key holds no owner secret.").arg(folder);
        return std::nullopt;
    }
    const QString socket = ServiceFiles::socketPath(folder);
    if (!proves(socket, text, timeoutMs))
        return std::nullopt;
    return BuiltInService::Endpoint {Tessel::defaultServerURL(), text, socket};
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
    const QByteArray text = key.value_or(QString()).trimmed().toUtf8();
    // A key is printable ASCII of a bounded length; anything else would break the line protocol
    // or reach a header raw, and is never sent.
    if (!acceptableKey(text)) {
        qCWarning(lcAppModel,
                  "the Gemini key is not printable ASCII of at most 256 characters; "
                  "it was not handed to the built-in service");
        return;
    }
    m_key = key;
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    m_process->write(text.isEmpty() ? QByteArray("gemini-key\n") : "gemini-key " + text + '\n');
    m_process->waitForBytesWritten(1000);
}

void LocalServiceLauncher::tell(const QString &sentence)
{
    if (BuiltInService::problem() == sentence)
        return;
    BuiltInService::setProblem(sentence);
    if (!sentence.isEmpty())
        qCWarning(lcAppModel, "%s", qUtf8Printable(sentence));
    if (problemChanged)
        problemChanged();
}

void LocalServiceLauncher::takeErrors()
{
    if (!m_process)
        return;
    const QByteArray errors = m_process->readAllStandardError();
    if (errors.isEmpty())
        return;
    // Shown as the service wrote it (its lines never hold a secret), and kept for its reason.
    std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
    m_errors = (m_errors + errors).right(keptErrorBytes);
}

bool LocalServiceLauncher::start()
{
    const QString folder = dataFolder();
    const QString program = executable();
    if (program.isEmpty()) {
        const QString beside
            = QCoreApplication::applicationDirPath() + QStringLiteral("/parlo-service");
        tell(QFileInfo::exists(beside)
                 ? QStringLiteral("%1 can't start: %2 is not executable (chmod +x).")
                       .arg(servicePrefix(), beside)
                 : QStringLiteral("%1 is missing: parlo-service is neither beside %2 nor on "
                                  "PATH. Sign-in, sync and formatting through the account need "
                                  "it.")
                       .arg(servicePrefix(), Tessel::name));
        return false;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments({QStringLiteral("--data"), folder, QStringLiteral("--gemini-key-stdin")});
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // The service ends with the application, even when the application is killed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_errors.clear();
    process->start();
    if (!process->waitForStarted(startTimeoutMs)) {
        tell(QStringLiteral("%1 can't start: %2 (%3).")
                 .arg(servicePrefix(), process->errorString(), program));
        return false;
    }
    m_process = std::move(process);
    m_startedAt = QDateTime::currentMSecsSinceEpoch();
    if (m_key)
        handOverKey(m_key);
    // The first line on its pipe says where it listens; the state of a process is only learned
    // by waiting on it here, outside the event loop.
    const QDeadlineTimer deadline(startTimeoutMs);
    QByteArray said;
    while (!said.contains('\n') && !deadline.hasExpired()
           && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(int(std::min<qint64>(100, deadline.remainingTime())));
        said += m_process->readAllStandardOutput();
        takeErrors();
        if (said.size() > 4096)
            break;
    }
    const QByteArray line = said.left(said.indexOf('\n')).trimmed();
    static const QByteArray listening = "parlo-service: listening on unix:";
    if (line.startsWith(listening)) {
        const QString socket = QString::fromUtf8(line.mid(listening.size()));
        QString problem;
        if (socket == ServiceFiles::socketPath(folder))
            if (const auto found = find(folder, 1000, &problem)) {
                BuiltInService::publish(found);
                tell({});
                return true;
            }
        m_lastReason = problem.isEmpty() ? QStringLiteral("it did not prove it is yours") : problem;
        tell(QStringLiteral("%1 started but %2.").arg(servicePrefix(), m_lastReason));
        return false;
    }
    if (m_process->state() != QProcess::NotRunning && !line.isEmpty()) {
        m_lastReason = QStringLiteral("it listens on an address, not on its socket: remove "
                                      "\"listen\" and \"port\" from %1/parlo-service.conf")
                           .arg(folder);
        tell(QStringLiteral("%1: %2.").arg(servicePrefix(), m_lastReason));
        return false;
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_lastReason
            = QStringLiteral("it did not answer within %1 seconds").arg(startTimeoutMs / 1000);
        tell(QStringLiteral("%1: %2.").arg(servicePrefix(), m_lastReason));
        return false;
    }
    // It ended: its reason is the last line of its standard error (handled in ended()).
    return false;
}

void LocalServiceLauncher::ended(int exitCode, QProcess::ExitStatus status)
{
    if (!m_watching)
        return;
    takeErrors();
    QString reason = lastSentence(m_errors);
    if (reason.isEmpty())
        reason = m_lastReason;
    const bool steady = QDateTime::currentMSecsSinceEpoch() - m_startedAt > steadyRunMs;
    // Deleted later: this runs inside the process's own signal.
    m_process.release()->deleteLater();
    m_endsInARow = steady ? 1 : m_endsInARow + 1;
    const QString folder = dataFolder();
    if (status == QProcess::NormalExit && exitCode == anotherService) {
        // Another service of this user (run by hand, or another instance's) holds the folder.
        if (const auto found = find(folder)) {
            BuiltInService::publish(found);
            tell({});
            return;
        }
    }
    const int pause = m_endsInARow <= 1
        ? 0
        : int(std::min<qint64>(qint64(firstPauseMs) << std::min(m_endsInARow - 2, 16),
                               longestPauseMs));
    const bool stuck = status == QProcess::NormalExit
        && (exitCode == badConfiguration || exitCode == folderUnusable);
    if (stuck || m_endsInARow >= endsBeforeTelling) {
        const QString why = reason.isEmpty()
            ? (status == QProcess::CrashExit
                   ? QStringLiteral("it crashed")
                   : QStringLiteral("it ended with code %1").arg(exitCode))
            : reason;
        tell(QStringLiteral("%1 stopped: %2. %3 tries again in %4 s.")
                 .arg(servicePrefix(), why, Tessel::name)
                 .arg(std::max(1, pause / 1000)));
    }
    QTimer::singleShot(pause, &m_context, [this] {
        if (m_watching && !m_process)
            startWatched();
    });
}

bool LocalServiceLauncher::startWatched()
{
    m_lastReason.clear();
    const bool running = start();
    if (!m_process)
        return running;
    QProcess *process = m_process.get();
    if (!running && process->state() != QProcess::NotRunning) {
        // Running, but not as ours: ended, and tried again after a pause.
        process->kill();
        process->waitForFinished(1000);
    }
    if (process->state() == QProcess::NotRunning) {
        // It ended while the start waited on it, before anything could watch it.
        const int code = process->exitCode();
        const QProcess::ExitStatus status = process->exitStatus();
        QTimer::singleShot(0, &m_context, [this, code, status] { ended(code, status); });
        return running;
    }
    QObject::connect(process, &QProcess::finished, &m_context,
                     [this](int code, QProcess::ExitStatus status) { ended(code, status); });
    QObject::connect(process, &QProcess::readyReadStandardError, &m_context,
                     [this] { takeErrors(); });
    return running;
}

bool LocalServiceLauncher::ensureRunning(const QUrl &serverURL, const std::optional<QString> &key)
{
    if (serverURL != Tessel::defaultServerURL() || !BuiltInService::isDefaultLocal())
        return true;
    if (key && acceptableKey(key->trimmed().toUtf8()))
        m_key = key;
    // Ours already: one run by hand on this folder, or another instance's.
    QString problem;
    if (const auto found = find(dataFolder(), 1000, &problem)) {
        BuiltInService::publish(found);
        tell({});
        return true;
    }
    if (!problem.isEmpty())
        tell(problem);
    m_watching = true;
    return startWatched();
}
