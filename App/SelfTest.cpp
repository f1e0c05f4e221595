/*
 * Runs one recording through speech recognition, the chosen formatter and KaTeX, and turns the
 * outcome into report lines and a 0 or 1. run() starts a thread with its own event loop; there
 * perform() awaits steps(), which works in order and stops at the first failure, and turns
 * exceptions into lines. The caller waits on a semaphore, and report, status and semaphore are
 * shared pointers because the thread may outlive that wait. Two limits apply: a timer on the
 * thread cancels the steps, and the caller gives up about ten seconds later.
 */
#include "SelfTest.h"

#include "Formatting/FormatterPrompt.h"
#include "Formatting/LLMFormatter.h"
#include "Model/LocalServiceLauncher.h"
#include "SelfTestFormatter.h"
#include "Speech/AudioFileLoader.h"
#include "Speech/AudioFormat.h"
#include "Speech/MathVocabulary.h"
#include "Speech/TranscriberError.h"
#include "Speech/WhisperTranscriber.h"
#include "Store/KeychainStore.h"
#include "Store/SettingsStore.h"
#include "Support/Async.h"
#include "Support/Enum.h"
#include "Support/NetworkSession.h"
#include "Tessel.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>

namespace {

// The lines of one run. The caller's thread may give up waiting and print the last line itself;
// whatever the test's thread prints after that is dropped.
class Report
{
public:
    explicit Report(std::function<void(const QString &)> sink) : m_sink(std::move(sink)) { }

    void line(const QString &text)
    {
        // The sink runs with the lock held, so a line being printed is finished before lastLine()
        // can close the report. The sink must not call back into the report: the mutex is not
        // recursive.
        const std::lock_guard lock(m_mutex);
        if (!m_closed)
            m_sink(text);
    }

    void lastLine(const QString &text)
    {
        const std::lock_guard lock(m_mutex);
        // The first caller wins: once the test's thread has printed its time-out line, the one
        // from run() is dropped, and the other way round.
        if (!m_closed)
            m_sink(text);
        m_closed = true;
    }

private:
    std::function<void(const QString &)> m_sink;
    std::mutex m_mutex;
    bool m_closed = false;
};

void printToStandardOutput(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// "%.2f" whatever the locale.
QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

double secondsSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

QString timeoutLine(std::chrono::milliseconds timeout)
{
    // The count is in milliseconds: 1500 gives "1.5", and the default of 30 minutes, 1800000,
    // gives "1800".
    return QStringLiteral("FAIL: the self test did not finish within %1 s")
        .arg(QString::number(double(timeout.count()) / 1000.0));
}

// The decoder reads files only: a resource is copied into `folder` first, under its own name.
QString readablePath(const QString &recording, const QTemporaryDir &folder)
{
    // Qt resource paths start with a colon, so ":/Parlo/selftest.wav" becomes selftest.wav inside
    // the folder, while an ordinary path comes back unchanged. The folder must outlive the use of
    // the returned path, since its destructor deletes the copy.
    if (!recording.startsWith(QLatin1Char(':')))
        return recording;
    const QString copy = folder.filePath(QFileInfo(recording).fileName());
    if (!folder.isValid() || !QFile::copy(recording, copy))
        throw TranscriberError::audioFile(QStringLiteral("the recording could not be copied out"));
    return copy;
}

} // namespace

namespace SelfTest {

// The references are not copied into the coroutine, so the options and the report must live until
// the task ends.
static QCoro::Task<qint32> steps(const Options &options, Report &report, CancelToken cancel)
{
    report.line(Tessel::name + QStringLiteral(" self test"));

    if (!QFile::exists(options.recording)) {
        report.line(QStringLiteral("FAIL: bundled selftest.wav is missing"));
        co_return 1;
    }

    const TesselSettings settings
        = SettingsStore(options.defaults ? options.defaults : SettingsStore::standardDefaults())
              .load();

    // The formatter the application would use: the service when signed in, else Gemini.
    const std::optional<QString> token
        = options.sessionToken ? options.sessionToken() : KeychainStore::loadSessionToken(false);
    // A key is looked up only without a usable token; an empty token counts as signed out, as it
    // does in SelfTestFormatter::choose().
    const std::optional<QString> key = token && !token->isEmpty()
        ? std::nullopt
        : KeychainStore::resolveAPIKey(false, options.searchFolder);
    const std::shared_ptr<QNetworkAccessManager> session
        = options.makeSession ? options.makeSession() : NetworkSession::make();
    const std::optional<SelfTestFormatter> formatterChoice
        = SelfTestFormatter::choose(settings, token, key, session);
    if (!formatterChoice) {
        const QString config = options.serviceConfig.value_or(
            LocalServiceLauncher::dataFolder() + QStringLiteral("/parlo-service.conf"));
        const QString why
            = co_await SelfTestFormatter::nothingFormats(settings, session, config, cancel);
        // Checked before the line is printed, so a time-out during the wait is reported as such
        // and not as the reason just worked out.
        cancel.check();
        report.line(QStringLiteral("FAIL: ") + why);
        co_return 1;
    }
    // A formatter out of reach fails here, in seconds, before any model is loaded.
    if (const auto problem = co_await formatterChoice->unreachable(cancel)) {
        cancel.check();
        report.line(QStringLiteral("FAIL: ") + *problem);
        co_return 1;
    }
    cancel.check();

    const QTemporaryDir copyFolder;
    const std::vector<float> samples
        = AudioFileLoader::samples(readablePath(options.recording, copyFolder));
    report.line(QStringLiteral("audio: ") + twoDecimals(AudioFormat::duration(samples))
                + QStringLiteral(" s from ") + QFileInfo(options.recording).fileName());

    WhisperTranscriber::Options whisperOptions;
    whisperOptions.downloader = std::make_shared<ModelDownloader>(session, options.hub);
    // Every processor it may run on: the counterpart of letting the recogniser use all compute
    // units.
    WhisperTranscriber transcriber(
        settings.whisperModel,
        settings.vocabularyBiasing ? std::optional(MathVocabulary::defaultPrompt()) : std::nullopt,
        0, options.modelBase, whisperOptions);

    // Started before load(), so the seconds in the transcript line cover loading the model too;
    // the formatter's time is measured afresh after restart().
    QElapsedTimer clock;
    clock.start();
    co_await transcriber.load({}, {}, cancel);
    cancel.check();
    const QString transcript = co_await transcriber.transcribe(samples, cancel);
    cancel.check();
    report.line(QStringLiteral("transcript (") + settings.whisperModel + QStringLiteral(", ")
                + twoDecimals(secondsSince(clock)) + QStringLiteral(" s incl. load): ")
                + transcript);

    const KaTeXEngine &katex = KaTeXEngine::shared();
    const auto validator = std::make_shared<KaTeXValidator>(katex);
    LLMFormatter formatter(formatterChoice->client(), validator, settings.formatterModel,
                           FormatterPrompt::shared());
    FormatRequest request;
    request.transcript = transcript;
    request.mode = DictationMode::equation;
    request.delimiterStyle = DelimiterStyle::raw;

    clock.restart();
    const FormatResult result = co_await formatter.format(request, cancel);
    cancel.check();
    const QString status = rawValue(result.status);
    report.line(QStringLiteral("formatted (") + formatterChoice->answeredBy(settings.formatterModel)
                + QStringLiteral(", ") + twoDecimals(secondsSince(clock)) + QStringLiteral(" s, ")
                + status + QStringLiteral("): ") + result.text);

    // Counts the rejected spans but keeps only the first message: if spans 2 and 4 are rejected,
    // `invalid` is 2 and `firstError` is the error of span 2.
    qsizetype invalid = 0;
    std::optional<QString> firstError;
    for (const QString &span : result.spans) {
        if (const auto error = validator->error(span, true)) {
            ++invalid;
            if (!firstError)
                firstError = *error;
        }
    }
    if (!passes(result, invalid)) {
        report.line(QStringLiteral("FAIL: ") + failureReason(result, invalid, firstError));
        co_return 1;
    }
    report.line(QStringLiteral("KaTeX: ") + QString::number(result.spans.size())
                + QStringLiteral(" span(s) valid (KaTeX ") + katex.version() + QStringLiteral(")"));
    report.line(QStringLiteral("PASS"));
    co_return 0;
}

// The order of the tests matters: a fallback is named first, whatever else is wrong, then missing
// mathematics. A failing result that gets past both has spans with at least one rejected, as in
// "KaTeX rejected 2 of 5 formula(s)". Call this only when passes() said no, or that last sentence
// would be false.
QString failureReason(const FormatResult &result, qsizetype invalidSpans,
                      const std::optional<QString> &firstError)
{
    if (result.status == FormatResult::Status::fellBack)
        return QStringLiteral("the formatter gave up and fell back to plain text")
            + (result.problem ? QStringLiteral(": ") + *result.problem : QString());
    if (!result.hasMath || result.spans.isEmpty())
        return QStringLiteral("the formatted answer holds no mathematics (status %1), though "
                              "the recording is spoken mathematics asked for as an equation")
            .arg(rawValue(result.status));
    return QStringLiteral("KaTeX rejected %1 of %2 formula(s)")
               .arg(QString::number(invalidSpans), QString::number(result.spans.size()))
        + (firstError ? QStringLiteral(": ") + *firstError : QString());
}

bool passes(const FormatResult &result, qsizetype invalidSpans)
{
    // Math with no spans has nothing KaTeX could have checked, so it cannot pass.
    return result.hasMath && !result.spans.isEmpty()
        && result.status != FormatResult::Status::fellBack && invalidSpans == 0;
}

// Never fails: every failure becomes its line and the status 1.
static QCoro::Task<qint32> perform(const Options &options, Report &report, CancelToken cancel)
{
    // Cancelled has to be caught ahead of the catch-all, which would describe it as an ordinary
    // failure. It closes the report, so run() adds no second time-out line.
    try {
        co_return co_await steps(options, report, cancel);
    } catch (const Cancelled &) {
        report.lastLine(timeoutLine(options.timeout));
    } catch (...) {
        report.line(QStringLiteral("FAIL: ") + errorDescription(std::current_exception()));
    }
    co_return 1;
}

qint32 run()
{
    return run(Options {});
}

qint32 run(Options options)
{
    const auto report
        = std::make_shared<Report>(options.printLine ? options.printLine : printToStandardOutput);
    // Begins as a failure, so only a run that got to the end of steps() can turn it into 0.
    const auto status = std::make_shared<std::atomic<qint32>>(1);
    const auto verdict = std::make_shared<QSemaphore>(0);
    const std::chrono::milliseconds timeout = options.timeout;

    // Everything the test creates lives and dies on this thread, whose event loop serves the
    // network; the time-out there cancels whatever step is running.
    std::unique_ptr<QThread> thread(
        QThread::create([options = std::move(options), report, status, verdict] {
            QEventLoop loop;
            CancelSource cancel;
            QTimer limit;
            limit.setSingleShot(true);
            limit.callOnTimeout([cancel]() mutable { cancel.cancel(); });
            limit.start(options.timeout);
            bool ended = false;
            // A coroutine lambda keeps its captures in the closure, not in the coroutine, so
            // `body` is a named object that lives until the task ends. Called as a temporary, it
            // would leave the coroutine with dangling captures.
            const auto body = [&]() -> QCoro::Task<> {
                status->store(co_await perform(options, *report, cancel.token()));
                ended = true;
                loop.quit();
            };
            // If nothing suspends, the coroutine runs to its end inside this call. loop.quit()
            // then comes before exec() and has no effect, so `ended` keeps exec() from waiting for
            // a quit that is already past.
            const QCoro::Task<> task = body();
            if (!ended)
                loop.exec();
            // Replies and timers let go during the run are freed here, on their own thread.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Released last, after the status is stored and the deferred deletions are done, so a
            // caller that acquires it can read the status and join at once.
            verdict->release();
        }));
    thread->setObjectName(QStringLiteral("SelfTest"));
    thread->start();

    // A step stuck where cancellation cannot reach it still ends the wait, a little after the
    // test's own time-out had its chance to report.
    const auto grace = std::chrono::seconds(10);
    // tryAcquire() takes milliseconds as an int: the default gives 1800000 + 10000 = 1810000. A
    // larger sum than an int holds, about 24.8 days, is capped, since a negative number would mean
    // waiting without limit.
    const auto wait = std::min<qint64>((timeout + grace).count(), std::numeric_limits<int>::max());
    if (verdict->tryAcquire(1, int(wait))) {
        // The semaphore is released shortly before the thread's function returns, and destroying a
        // QThread that still runs is fatal.
        thread->wait();
        return status->load();
    }
    report->lastLine(timeoutLine(timeout));
    // The stuck thread cannot be stopped safely; it is left to the process's exit.
    (void)thread.release();
    return 1;
}

} // namespace SelfTest
