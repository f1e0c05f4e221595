#include "Model/LocalServiceLauncher.h"

#include "Model/ServiceFiles.h"
#include "Store/HistoryStore.h"
#include "Support/Logging.h"
#include "Support/SiblingExecutable.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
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
constexpr int stopGraceMs = 1000;
constexpr int killWaitMs = 500;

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

// The built-in service's look-ups, one at a time.
QThreadPool &lookUps()
{
    return Async::pool(QStringLiteral("built-in service"), 1);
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

LocalServiceLauncher::LocalServiceLauncher(std::shared_ptr<Clock> clock)
    : m_clock(clock ? std::move(clock) : Clock::real())
{ }

LocalServiceLauncher::~LocalServiceLauncher()
{
    m_watching = false;
    m_work.cancel();
    m_timer.reset();
    if (!m_process)
        return;
    QObject::disconnect(m_process.get(), nullptr, &m_context, nullptr);
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->closeWriteChannel();
    m_process->terminate();
    // Parlo and its service end within 2 s of a SIGTERM, on a busy machine too; the service's
    // store survives being killed (its database journals every write).
    if (!m_process->waitForFinished(stopGraceMs)) {
        m_process->kill();
        m_process->waitForFinished(killWaitMs);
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
    return SiblingExecutable::find(QStringLiteral("parlo-service"));
}

QString LocalServiceLauncher::dataFolder()
{
    return HistoryStore::defaultDirectory() + QStringLiteral("/service");
}

qint64 LocalServiceLauncher::processId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

QString LocalServiceLauncher::pauseText(int pauseMs)
{
    if (pauseMs <= 0)
        return QStringLiteral("at once");
    // The pause as it is: 0.25, 0.5, 1, 2 … 30 seconds.
    return QStringLiteral("in %1 s").arg(QString::number(pauseMs / 1000.0, 'g', 3));
}

void LocalServiceLauncher::handOverKey(const std::optional<QString> &key)
{
    // A key is printable ASCII of a bounded length; anything else would break the line protocol
    // or reach a header raw, and is never sent.
    if (!acceptableKey(key.value_or(QString()).trimmed().toUtf8())) {
        qCWarning(lcAppModel,
                  "the Gemini key is not printable ASCII of at most 256 characters; "
                  "it was not handed to the built-in service");
        return;
    }
    m_key = key;
    writeKey();
}

void LocalServiceLauncher::writeKey()
{
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    const QByteArray text = m_key.value_or(QString()).trimmed().toUtf8();
    // Written from QProcess's buffer as the pipe takes it: nothing waits here.
    m_process->write(text.isEmpty() ? QByteArray("gemini-key\n") : "gemini-key " + text + '\n');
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

void LocalServiceLauncher::publish(const BuiltInService::Endpoint &endpoint)
{
    BuiltInService::publish(endpoint);
    setStage(Stage::running);
    const bool hadProblem = !BuiltInService::problem().isEmpty();
    tell({});
    // Found with nothing to take back: those who follow the problem ask the service again.
    if (!hadProblem && problemChanged)
        problemChanged();
}

void LocalServiceLauncher::setStage(Stage stage)
{
    m_stage = stage;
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

QCoro::Task<LocalServiceLauncher::Found> LocalServiceLauncher::findAway(QString folder,
                                                                        CancelToken token)
{
    // The socket's proof waits up to a second, and the owner key is a file: a worker's work.
    const auto look = [folder] {
        Found found;
        found.endpoint = find(folder, proofTimeoutMs, &found.problem);
        return found;
    };
    co_return co_await Async::run(lookUps(), look, token);
}

void LocalServiceLauncher::ensureRunning(const QUrl &serverURL, const std::optional<QString> &key)
{
    if (serverURL != Tessel::defaultServerURL() || !BuiltInService::isDefaultLocal()) {
        setStage(Stage::running);
        return;
    }
    if (key && acceptableKey(key->trimmed().toUtf8()))
        m_key = key;
    m_watching = true;
    setStage(Stage::starting);
    m_work.cancel();
    m_work.start([this](CancelToken token) { return lookThenStart(this, std::move(token)); });
}

QCoro::Task<> LocalServiceLauncher::lookThenStart(LocalServiceLauncher *self, CancelToken token)
{
    const QString folder = dataFolder();
    // Ours already: one run by hand on this folder, or another instance's.
    Found found = co_await findAway(folder, token);
    token.check();
    if (found.endpoint) {
        self->publish(*found.endpoint);
        co_return;
    }
    if (!found.problem.isEmpty())
        self->tell(found.problem);
    self->start();
}

void LocalServiceLauncher::start()
{
    m_lastReason.clear();
    m_slowStart = false;
    m_said.clear();
    m_errors.clear();
    setStage(Stage::starting);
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
        setStage(Stage::down);
        return;
    }
    m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    process->setProgram(program);
    process->setArguments(
        {QStringLiteral("--data"), dataFolder(), QStringLiteral("--gemini-key-stdin")});
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // The service ends with the application, even when the application is killed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QObject::connect(process, &QProcess::started, &m_context, [this] { started(); });
    QObject::connect(process, &QProcess::errorOccurred, &m_context,
                     [this, process, program](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart || m_process.get() != process)
                             return;
                         tell(QStringLiteral("%1 can't start: %2 (%3).")
                                  .arg(servicePrefix(), process->errorString(), program));
                         m_timer.reset();
                         m_process.release()->deleteLater();
                         setStage(Stage::down);
                     });
    QObject::connect(process, &QProcess::readyReadStandardOutput, &m_context,
                     [this] { readFirstLine(); });
    QObject::connect(process, &QProcess::readyReadStandardError, &m_context,
                     [this] { takeErrors(); });
    QObject::connect(process, &QProcess::finished, &m_context,
                     [this](int code, QProcess::ExitStatus status) { ended(code, status); });
    m_startedAt = m_clock->now();
    // The first line on its pipe says where it listens, within the time limit.
    const quint64 attempt = ++m_attempt;
    m_timer = m_clock->start(m_startLimitMs / 1000.0, later([this, attempt] {
                                 // Not when the line came meanwhile, nor for an earlier start.
                                 if (attempt == m_attempt && m_stage == Stage::starting
                                     && !m_said.contains('\n'))
                                     startTimedOut();
                             }));
    process->start();
}

void LocalServiceLauncher::startTimedOut()
{
    const int limitMs = m_startLimitMs;
    if (limitMs >= longestStartTimeoutMs) {
        notStarted(QStringLiteral("it did not answer within %1 seconds").arg(limitMs / 1000));
        return;
    }
    // Most likely a busy machine: the user hears of it only once the longest limit has passed.
    m_startLimitMs = std::min(limitMs * 2, int(longestStartTimeoutMs));
    qCWarning(lcAppModel,
              "the built-in service did not say where it listens within %d s; it is started "
              "again with %d s",
              limitMs / 1000, m_startLimitMs / 1000);
    m_slowStart = true;
    notStarted({});
}

void LocalServiceLauncher::started()
{
    if (m_key)
        writeKey();
}

void LocalServiceLauncher::readFirstLine()
{
    if (!m_process)
        return;
    const QByteArray said = m_process->readAllStandardOutput();
    // Only the first line counts; what follows it is not read.
    if (m_stage != Stage::starting || m_said.contains('\n'))
        return;
    m_said += said;
    const qsizetype end = m_said.indexOf('\n');
    if (end < 0) {
        if (m_said.size() > 4096)
            notStarted(QStringLiteral("it wrote something else than where it listens"));
        return;
    }
    m_timer.reset();
    m_startLimitMs = startTimeoutMs;
    const QByteArray line = m_said.left(end).trimmed();
    static const QByteArray listening = "parlo-service: listening on unix:";
    const QString folder = dataFolder();
    if (!line.startsWith(listening)) {
        notStarted(QStringLiteral("it listens on an address, not on its socket: remove "
                                  "\"listen\" and \"port\" from %1/parlo-service.conf")
                       .arg(folder));
        return;
    }
    if (QString::fromUtf8(line.mid(listening.size())) != ServiceFiles::socketPath(folder)) {
        notStarted(QStringLiteral("it did not prove it is yours"));
        return;
    }
    m_work.cancel();
    m_work.start(
        [this, folder](CancelToken token) { return proveStarted(this, folder, std::move(token)); });
}

QCoro::Task<> LocalServiceLauncher::proveStarted(LocalServiceLauncher *self, QString folder,
                                                 CancelToken token)
{
    const Found found = co_await findAway(folder, token);
    // A service that ended meanwhile cancelled this.
    token.check();
    if (found.endpoint) {
        self->publish(*found.endpoint);
        co_return;
    }
    const QString reason
        = found.problem.isEmpty() ? QStringLiteral("it did not prove it is yours") : found.problem;
    self->m_lastReason = reason;
    self->tell(QStringLiteral("%1 started but %2.").arg(servicePrefix(), reason));
    self->notStarted({});
}

void LocalServiceLauncher::notStarted(const QString &reason)
{
    if (!reason.isEmpty()) {
        m_lastReason = reason;
        tell(QStringLiteral("%1: %2.").arg(servicePrefix(), reason));
    }
    // Running, but not as ours: ended, and tried again after a pause (ended()).
    setStage(Stage::down);
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void LocalServiceLauncher::ended(int exitCode, QProcess::ExitStatus status)
{
    m_timer.reset();
    m_work.cancel();
    takeErrors();
    if (m_process)
        m_process.release()->deleteLater(); // this runs inside the process's own signal
    if (!m_watching)
        return;
    setStage(Stage::down);
    if (std::exchange(m_slowStart, false)) {
        // Ended for its time limit only: no end in a row, no pause, nothing said.
        retryAfter(0, {});
        return;
    }
    QString reason = lastSentence(m_errors);
    if (reason.isEmpty())
        reason = m_lastReason;
    const bool steady = m_clock->now() - m_startedAt > steadyRunMs / 1000.0;
    m_endsInARow = steady ? 1 : m_endsInARow + 1;
    const int pause = m_endsInARow <= 1
        ? 0
        : int(std::min<qint64>(qint64(firstPauseMs) << std::min(m_endsInARow - 2, 16),
                               longestPauseMs));
    const bool stuck = status == QProcess::NormalExit
        && (exitCode == badConfiguration || exitCode == folderUnusable);
    QString sentence;
    if (stuck || m_endsInARow >= endsBeforeTelling) {
        const QString why = reason.isEmpty()
            ? (status == QProcess::CrashExit
                   ? QStringLiteral("it crashed")
                   : QStringLiteral("it ended with code %1").arg(exitCode))
            : reason;
        sentence = QStringLiteral("%1 stopped: %2. %3 tries again %4.")
                       .arg(servicePrefix(), why, Tessel::name, pauseText(pause));
    }
    if (status == QProcess::NormalExit && exitCode == anotherService) {
        // Another service of this user (run by hand, or another instance's) holds the folder:
        // that one is used when it proves it is ours.
        m_work.start([this, pause, sentence](CancelToken token) {
            return findOrRetry(this, pause, sentence, std::move(token));
        });
        return;
    }
    retryAfter(pause, sentence);
}

QCoro::Task<> LocalServiceLauncher::findOrRetry(LocalServiceLauncher *self, int pauseMs,
                                                QString sentence, CancelToken token)
{
    const Found found = co_await findAway(dataFolder(), token);
    token.check();
    if (found.endpoint)
        self->publish(*found.endpoint);
    else
        self->retryAfter(pauseMs, sentence);
}

void LocalServiceLauncher::retryAfter(int pauseMs, const QString &sentence)
{
    if (!sentence.isEmpty())
        tell(sentence);
    m_timer = m_clock->start(pauseMs / 1000.0, later([this] {
                                 if (m_watching && !m_process)
                                     start();
                             }));
}

std::function<void()> LocalServiceLauncher::later(std::function<void()> work)
{
    // A clock's timer is never replaced inside its own call: the work runs on the next turn.
    return [context = QPointer<QObject>(&m_context), work = std::move(work)] {
        if (context)
            QMetaObject::invokeMethod(context, work, Qt::QueuedConnection);
    };
}
