/*
 * Sends formulas one at a time to a parlo-formulas process and hands back decoded pictures.
 * render() waits for m_turn, starts the process if there is none, writes one request line and
 * awaits a future; readAnswers() parses the replies and answered() settles the promise behind that
 * future, after which the PNG is decoded on a worker pool. A process that ends, sends refused
 * output or overruns its limit goes through dropChild(), which discards it and sets the restart
 * pause. Once a request is written, m_inFlight and the turn belong together: answered() or
 * failInFlight() clears the one and ends the other.
 */
#include "Platform/MathImageClient.h"

#include "Platform/RendererLogging.h"
#include "Support/Async.h"
#include "Support/Logging.h"
#include "Support/SiblingExecutable.h"
#include "Tessel.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

namespace FPW = FormulaPictureWire;

MathImageClient *sharedClient = nullptr;
// A line of the child's messages is cut here.
constexpr qsizetype maxMessageBytes = 4096;
// How long a child that is being killed is waited for when its client goes.
constexpr int killWaitMs = 5000;
// Kept apart from the client, so that a program set before the first shared() call is still used
// when the client is made.
QString sharedProgram;

// Decoding a large picture takes a while: never on the main thread.
QThreadPool &picturePool()
{
    return Async::pool(QStringLiteral("formula-pictures"), 2);
}

MathImageRenderer::Image decoded(const FPW::Answer &answer)
{
    QImage picture;
    if (!picture.loadFromData(answer.png, "PNG"))
        throw MathImageRenderer::RenderError::renderFailed(
            QStringLiteral("the picture from parlo-formulas is not a PNG"));
    return {answer.png, answer.size, std::make_shared<const QImage>(std::move(picture)),
            answer.pointSizedPng};
}

std::exception_ptr failureOf(const FPW::Answer &answer)
{
    using RenderError = MathImageRenderer::RenderError;
    // Only answers with a failure come here from answered(). There is no default case:
    // renderFailed, and a value outside the enum, both reach the return at the end.
    switch (answer.failure.value_or(FPW::Failure::renderFailed)) {
    case FPW::Failure::resourcesMissing:
        return std::make_exception_ptr(RenderError::resourcesMissing());
    case FPW::Failure::loadFailed:
        return std::make_exception_ptr(MathImageRenderer::LoadError(answer.reason));
    case FPW::Failure::cancelled:
        // render() has stopped waiting before it writes a cancel line, so the answer to that line
        // settles a promise nobody awaits any more.
        return std::make_exception_ptr(
            RenderError::renderFailed(QStringLiteral("the render was cancelled")));
    case FPW::Failure::renderFailed:
        break;
    }
    return std::make_exception_ptr(RenderError::renderFailed(answer.reason));
}

} // namespace

MathImageClient::MathImageClient(QString program, std::shared_ptr<Clock> clock, double answerLimit,
                                 double startLimit)
    : m_program(std::move(program)), m_clock(std::move(clock)), m_answerLimit(answerLimit),
      m_startLimit(startLimit)
{ }

MathImageClient::~MathImageClient()
{
    m_limit.reset();
    if (m_process) {
        // waitForFinished() can emit finished; without the disconnect that would call dropChild()
        // on a client being destroyed.
        m_process->disconnect();
        m_process->kill();
        m_process->waitForFinished(killWaitMs);
    }
}

MathImageClient &MathImageClient::shared()
{
    // Never destroyed: its child ends with its input closed (releaseShared) or with this process.
    if (!sharedClient)
        sharedClient = new MathImageClient(sharedProgram);
    return *sharedClient;
}

void MathImageClient::useProgram(const QString &program)
{
    sharedProgram = program;
    // start() reads m_program, so a child already running is kept and the new program counts from
    // the next start.
    if (sharedClient)
        sharedClient->m_program = program;
}

void MathImageClient::releaseShared()
{
    if (sharedClient)
        sharedClient->stop();
}

qint64 MathImageClient::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QCoro::Task<MathImageClient::Image> MathImageClient::render(QString latex, bool displayMode,
                                                            double fontSize, double scale,
                                                            CancelToken cancel)
{
    return render(std::move(latex), displayMode, fontSize, scale, Look {}, std::move(cancel));
}

QCoro::Task<MathImageClient::Image> MathImageClient::render(QString latex, bool displayMode,
                                                            double fontSize, double scale,
                                                            Look look, CancelToken cancel)
{
    cancel.check();
    if (latex.size() > MathImageRenderer::maxLatexLength)
        throw RenderError::renderFailed(
            QStringLiteral("the formula is longer than the %1 characters allowed")
                .arg(MathImageRenderer::maxLatexLength));
    const FPW::Request request {++m_lastId, std::move(latex), displayMode, fontSize,
                                scale,      std::move(look)};
    // Checked again in bytes, since the encoded line can be longer than the formula's character
    // count. Both checks come before the turn is taken, so a refused formula neither waits nor
    // starts a child.
    const QByteArray line = FPW::requestLine(request);
    if (line.size() > FPW::maxLineBytes)
        throw RenderError::renderFailed(
            QStringLiteral("the formula is longer than the %1 bytes allowed")
                .arg(FPW::maxLineBytes));

    co_await m_turn.take(cancel);
    bool sent = false;
    // Until the request is sent the turn is this render's; then it is the child's, until it
    // answers or is dropped.
    const auto release = qScopeGuard([&] {
        if (!sent)
            m_turn.end();
    });
    if (!m_process) {
        const double pause = m_restartAt - m_clock->now();
        if (pause > 0)
            co_await Async::sleep(pause, cancel, m_clock);
        start();
        // Covers a program that is missing or not executable, and a start that failed at once; the
        // guard above then passes the turn on.
        if (!m_process)
            throw RenderError::renderFailed(m_lastReason);
    }

    const auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    const QFuture<Answer> answered = promise->future();
    // Must be set before armLimit(), which does nothing without a request in flight.
    m_inFlight = InFlight {request.id, promise};
    m_process->write(line);
    sent = true;
    armLimit();

    Answer answer;
    try {
        answer = co_await Async::wait(answered, cancel);
    } catch (const Cancelled &) {
        // The child stops the render; its answer is dropped when it comes.
        if (m_process && m_inFlight && m_inFlight->id == request.id)
            m_process->write(FPW::cancelLine(request.id));
        // m_inFlight, the turn and the time limit stay as they are: the child is still busy with
        // this request, and the next render gets the turn only when the answer comes or the child
        // is dropped.
        throw;
    }
    // The turn has already ended in answered(), so the next formula can be with the child while
    // this picture is decoded. The lambda holds its own copy of the answer because it runs on
    // another thread.
    const auto decode = [answer] { return decoded(answer); };
    co_return co_await Async::run(picturePool(), decode, cancel);
}

void MathImageClient::armLimit()
{
    if (!m_inFlight)
        return;
    // stop() and dropChild() leave m_limit in place, so a callback may come for a request that is
    // already settled. Comparing ids keeps it from dropping a child that is drawing a later one.
    const quint64 id = m_inFlight->id;
    if (!m_reader.greeted()) {
        // Counted from the child's start, not from the request: with a start limit of 100 s, a
        // request sent 30 s after the start has 70 s left. A limit already passed gives 0, not a
        // negative time.
        const double left = std::max(0.0, m_startedAt + m_startLimit - m_clock->now());
        m_limit = m_clock->start(left, [this, id] {
            if (m_inFlight && m_inFlight->id == id && !m_reader.greeted())
                dropChild(QStringLiteral("parlo-formulas did not start within %1 s and was stopped")
                              .arg(m_startLimit));
        });
        return;
    }
    m_limit = m_clock->start(m_answerLimit, [this, id] {
        if (m_inFlight && m_inFlight->id == id)
            dropChild(QStringLiteral("parlo-formulas did not answer within %1 s and was stopped")
                          .arg(m_answerLimit));
    });
}

void MathImageClient::start()
{
    // Only the program installed with this one: another of the same name elsewhere (on PATH)
    // may be of another version, or not Parlo's at all.
    const QString program
        = m_program.isEmpty() ? SiblingExecutable::beside(programName) : m_program;
    const QFileInfo file(program);
    if (!file.exists()) {
        // Neither this return nor the next one counts as a failure or moves m_restartAt, so the
        // next render looks for the program again without a further pause.
        m_lastReason
            = QStringLiteral("%1 is not installed: there is no %2").arg(programName, program);
        return;
    }
    if (!file.isFile() || !file.isExecutable()) {
        m_lastReason = QStringLiteral("%1 cannot start: %2 is not an executable file")
                           .arg(programName, program);
        return;
    }
    // Everything read from the previous child is discarded: the new one has to name its version
    // again, and half a message line from the old one must not be joined to its first.
    m_reader = FPW::AnswerReader(Tessel::version());
    m_messages.clear();
    m_budget = RendererLogging::MessageBudget();
    m_process = std::make_unique<QProcess>();
    m_startedAt = m_clock->now();
    QProcess *process = m_process.get();
    process->setProgram(program);
    // Its messages join this process's log, line by line, through its message handler.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // The child never outlives this process, even when this one is killed.
    const pid_t parent = ::getpid();
    // Runs in the forked child before the program is loaded. The kernel signals only a parent's
    // death that follows prctl, so the parent id is compared afterwards to catch one that died
    // earlier. _exit skips the exit handlers copied from this process.
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
    });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [this] { readAnswers(); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [this] { readMessages(); });
    QObject::connect(
        process, &QProcess::finished, process, [this](int code, QProcess::ExitStatus status) {
            dropChild(status == QProcess::CrashExit
                          ? QStringLiteral("parlo-formulas stopped")
                          : QStringLiteral("parlo-formulas ended with status %1").arg(code),
                      Loss::ended);
        });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [this, process](QProcess::ProcessError error) {
                         // A process that failed to start never emits finished, so it is dropped
                         // here. A crash emits both signals and is left to finished, which reports
                         // it as Loss::ended.
                         if (error == QProcess::FailedToStart)
                             dropChild(QStringLiteral("parlo-formulas could not start: ")
                                       + process->errorString());
                     });
    process->start(QIODevice::ReadWrite);
}

void MathImageClient::stop()
{
    if (!m_process)
        return;
    QProcess *process = m_process.release();
    // Comes before the new connection below, which it would otherwise remove. It also keeps this
    // intended end from reaching dropChild() and counting as a failure.
    process->disconnect();
    process->closeWriteChannel(); // the child quits at the end of its input
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    m_reader = FPW::AnswerReader();
    noteDroppedMessages();
    failInFlight(std::make_exception_ptr(
        RenderError::renderFailed(QStringLiteral("the formula renderer was stopped"))));
}

void MathImageClient::readAnswers()
{
    try {
        const bool greeted = m_reader.greeted();
        m_reader.add(m_process->readAllStandardOutput());
        // Ready now: the render it was sent has the answer's limit from here.
        if (!greeted && m_reader.greeted())
            armLimit();
        // answered() can drop the child, which releases m_process and replaces the reader, so the
        // process is checked before each further answer.
        while (m_process) {
            std::optional<Answer> answer = m_reader.next();
            if (!answer)
                break;
            answered(std::move(*answer));
        }
    } catch (const FPW::WireError &error) {
        dropChild((m_reader.greeted() ? QStringLiteral("the answer of %1 was refused: ")
                                      : QStringLiteral("%1 was not spoken to: "))
                      .arg(m_process ? m_process->program() : programName)
                  + error.description());
    }
}

void MathImageClient::readMessages()
{
    m_messages += m_process->readAllStandardError();
    const double now = m_clock->now();
    QByteArrayView rest(m_messages);
    while (!rest.empty()) {
        if (!m_budget.open(now)) {
            // Nothing more is logged now: the whole lines are only counted.
            const qsizetype last = rest.lastIndexOf('\n');
            // With "a\nb\nc" waiting, 2 lines are counted and "c" is kept for its line feed.
            // Without a line feed last is -1, so nothing is counted or removed here.
            m_budget.drop(std::count(rest.begin(), rest.begin() + last + 1, '\n'));
            rest = rest.sliced(last + 1);
            if (rest.size() > maxMessageBytes) {
                m_budget.drop(1);
                rest = {};
            }
            break;
        }
        qsizetype end = rest.indexOf('\n');
        if (end < 0 && rest.size() <= maxMessageBytes)
            break;
        // Only text without a line feed is cut: of 5000 such bytes the first 4096 become a line
        // and 904 wait for more. A line feed is skipped, while a cut loses no byte.
        const qsizetype cut = end < 0 ? maxMessageBytes : end;
        const QByteArray line = rest.first(cut).toByteArray().trimmed();
        rest = rest.sliced(end < 0 ? cut : cut + 1);
        if (line.isEmpty())
            continue;
        if (m_budget.take(now)) {
            // Reported just before the next line that is logged, so the warning stands where the
            // gap is.
            noteDroppedMessages();
            qCInfo(lcPlatform, "parlo-formulas: %s", line.constData());
        }
    }
    // Copied, so that a flood read at once does not keep its memory.
    m_messages = rest.toByteArray();
}

void MathImageClient::noteDroppedMessages()
{
    if (const qint64 dropped = m_budget.takeDropped())
        qCWarning(lcPlatform,
                  "parlo-formulas: %lld message lines were left out of the log (more than %d a "
                  "second, or %lld from one process)",
                  qlonglong(dropped), RendererLogging::MessageBudget::defaultPerSecond,
                  qlonglong(RendererLogging::MessageBudget::defaultTotal));
}

void MathImageClient::answered(Answer answer)
{
    if (!m_inFlight || answer.id != m_inFlight->id) {
        dropChild(QStringLiteral("parlo-formulas answered a request it was not given"));
        return;
    }
    // Emptied before the promise is finished and the turn ended, so that a render resumed by
    // either finds no request in flight.
    const InFlight done = *std::exchange(m_inFlight, std::nullopt);
    m_limit.reset();
    // An answer that carries a failure resets this too: the child works, only the formula failed.
    m_failures = 0;
    if (answer.failure)
        done.answer->setException(failureOf(answer));
    else
        done.answer->addResult(std::move(answer));
    done.answer->finish();
    m_turn.end();
}

void MathImageClient::dropChild(const QString &reason, Loss loss)
{
    // Must come before the next start(), which replaces m_budget and the count in it.
    noteDroppedMessages();
    qCWarning(lcPlatform, "%s", qUtf8Printable(reason));
    m_lastReason = reason;
    if (m_process) {
        // Deleted once it has ended: this may run inside one of its signals.
        QProcess *process = m_process.release();
        process->disconnect();
        // finished will not come any more for a process that has ended or never started, so
        // waiting for it would leak the object.
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->kill();
        }
    }
    m_reader = FPW::AnswerReader();
    ++m_failures;
    // The pauses run 0.5, 1, 2, 4, 8 and 16 s; the seventh failure in a row would give 32 s and is
    // held to 30.
    m_restartAt = m_clock->now()
        + std::min(firstRestartPauseSeconds * std::pow(2.0, m_failures - 1),
                   longestRestartPauseSeconds);
    // Last, because it ends the turn: the next render must already see no process and the new
    // m_restartAt.
    failInFlight(std::make_exception_ptr(loss == Loss::ended ? RenderError::rendererLost(reason)
                                                             : RenderError::renderFailed(reason)));
}

void MathImageClient::failInFlight(std::exception_ptr error)
{
    if (!m_inFlight)
        return;
    const InFlight failed = *std::exchange(m_inFlight, std::nullopt);
    failed.answer->setException(error);
    failed.answer->finish();
    m_turn.end();
}
