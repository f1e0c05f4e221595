#include "Dictation/DictationController.h"

// The start of a dictation: the checks of a key press, the microphone, and the look-ups of where
// the keys go (the application, its window, the focused field), which run beside the recording.
// The microphone comes first: on a busy machine the window system may take seconds to answer,
// and the first words must not wait for it.

#include "Formatting/Formatter.h"
#include "Insertion/DestinationProfiles.h"
#include "Insertion/InsertionContext.h"
#include "Speech/Transcriber.h"
#include "Speech/TranscriberError.h"
#include "Support/Deadline.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

namespace {

// The refusal while the speech model for a language other than English is not ready: the
// stand-in recogniser knows only English, so it does not fill in.
const QString englishOnlyStandInNote = QStringLiteral(
    "The stand-in speech recognition knows only English. Dictation in your language starts "
    "when its speech model is ready.");

// A field read within this time of the last result going into its application should show it;
// a read that does not is made again this far apart, while the reads so far and one more fit
// in the limits' budget.
constexpr double recentInsertionSeconds = 10;
constexpr unsigned long staleReadPauseMilliseconds = 100;

} // namespace

void DictationController::startRecording(DictationMode mode,
                                         std::optional<double> alreadyRecordingSince,
                                         bool keepingPlacement)
{
    const std::optional<Placement> shown = m_toPlace;
    clearPending();
    if (keepingPlacement)
        setToPlace(shown);
    // A cap or a silence that ended an earlier recording which never became a result (dropped,
    // or nothing heard) says nothing of this one.
    m_stoppedForSilence = false;
    m_stoppedAtLimit.reset();
    m_microphoneStopped.reset();
    if (m_speaker)
        m_speaker->stop();
    if (m_editWatcher)
        takeEditInBackground();
    // Unknown until the look-up beside the recording answers.
    m_targetWatch.cancel();
    m_targetApp.reset();
    m_targetWindow.reset();
    m_destinationLookup.reset();

    if (refusedToStart(alreadyRecordingSince))
        return;

    if (!s_contextPrepared) {
        s_contextPrepared = true;
        QThreadPool &pool = Async::pool(QStringLiteral("warm-up"));
        pool.start([] {
            QThread::currentThread()->setPriority(QThread::LowPriority);
            InsertionContext::prepare();
        });
    }

    m_pressedAt = alreadyRecordingSince.value_or(m_clock->now());
    if (!alreadyRecordingSince) {
        if (const std::exception_ptr failure = startMicrophone()) {
            setState(DictationState::error(QStringLiteral("Microphone unavailable: ")
                                           + errorDescription(failure)));
            return;
        }
    }
    if (m_formatter)
        m_formatter->warmUp();
    if (m_limits.warmsUpAtKeyPress && m_transcriber)
        Async::detach([recogniser = m_transcriber] { return recogniser->warmUp(); });

    setState(DictationState::recording(mode));
    setHandsFree(false);
    m_recordingID = QUuid::createUuid();
    scheduleRecordingCap(m_limits.maximumRecordingSeconds);
    startIncremental();
    lookUpTargetWhileRecording();
}

bool DictationController::refusedToStart(std::optional<double> alreadyRecordingSince)
{
    // Only what the host already knows: what needs the window system is looked up beside the
    // recording (targetFound).
    if (m_host->microphoneDenied()) {
        refuseStarted(microphoneDeniedNote(), alreadyRecordingSince.has_value());
        return true;
    }
    if (m_host->signInNeeded()) {
        refuseStarted(QStringLiteral("Sign in to %1 to start dictating.").arg(Tessel::name),
                      alreadyRecordingSince.has_value());
        emit signInWanted();
        return true;
    }
    if (!m_host->speechReady()) {
        refuseStarted(m_settings.language == QLatin1String("en")
                          ? TranscriberError::modelStillLoading().description()
                          : englishOnlyStandInNote,
                      alreadyRecordingSince.has_value());
        return true;
    }
    return false;
}

void DictationController::refuseStarted(const QString &message, bool microphoneRuns)
{
    // A resumed queued press, or a press whose look-up answered, already runs the recorder and
    // muted the speakers.
    if (microphoneRuns) {
        stopListening();
        // Leaving the recording state gives the speakers back by itself.
        if (m_muter && !m_state.isRecording())
            m_muter->restore();
    }
    // Measurements tell a refused press from a lost one by this line.
    qCDebug(lcDictation, "a press was refused: %s", qUtf8Printable(message));
    setState(DictationState::error(message));
}

void DictationController::lookUpTargetWhileRecording()
{
    const auto read = [provider = m_frontmostApp, host = m_host] {
        PressTarget target;
        target.app = provider->frontmostBundleIdentifier();
        target.window = provider->frontmostWindow();
        target.passwordField = host->passwordFieldFocused();
        return target;
    };
    const QFuture<PressTarget> lookup
        = QtConcurrent::run(&Async::pool(QStringLiteral("press target")), read);
    m_targetLookup = lookup;
    m_targetWatch.start([this, lookup, id = m_recordingID](CancelToken token) -> QCoro::Task<> {
        QPointer self(this);
        const PressTarget target = co_await Async::wait(lookup, token);
        if (self && m_recordingID == id)
            targetFound(target);
    });
}

void DictationController::targetFound(const PressTarget &target)
{
    const DictationState::Kind kind = m_state.kind();
    const bool heard = kind == DictationState::Kind::recording;
    if (!heard && kind != DictationState::Kind::transcribing)
        return;
    m_targetApp = target.app;
    m_targetWindow = target.window;
    std::optional<QString> refusal = DestinationProfiles::blockReason(m_targetApp);
    if (!refusal && target.passwordField)
        refusal = passwordFieldNote();
    if (!refusal) {
        lookUpDestinationWhileRecording();
        return;
    }
    // The key may already be up: the recognition waiting for this answer ends with it.
    if (!heard) {
        m_work.cancel();
        m_work.release();
    }
    refuseStarted(*refusal, heard);
}

QCoro::Task<> DictationController::awaitTarget(CancelToken cancel)
{
    if (!m_targetWatch.isRunning() || !m_targetLookup)
        co_return;
    const QFuture<PressTarget> lookup = *m_targetLookup;
    const auto answered = [this, lookup](CancelToken token) -> QCoro::Task<> {
        co_await Async::wait(lookup, token);
        // The watch takes the answer in the same turn; its end follows at once.
        co_await m_targetWatch.finished();
    };
    try {
        co_await Deadline::within(m_limits.targetWaitSeconds, answered, cancel, m_clock);
    } catch (const Deadline::Missed &) {
        // Without the window the result goes where the keys are at the paste, as the checks
        // there find it; a late answer would change nothing.
        qCWarning(lcDictation) << "The window of the press did not answer in"
                               << m_limits.targetWaitSeconds
                               << "s; the dictation goes on without it";
        m_targetWatch.cancel();
    }
}

void DictationController::lookUpDestinationWhileRecording()
{
    // The destination facts may take a while over accessibility: look them up beside the
    // recording. An earlier lookup is replaced, not cancelled. A paste still on its way is
    // waited for first: the text before the cursor must hold it, or the next result is joined
    // without its space.
    // A busy application shows a paste to accessibility a while after it took it: a read that
    // still shows the text as it stood before the last result is read again, for a while.
    std::optional<QString> beforeLast;
    // Text that already ended with the last result (the same words said twice) reads the same
    // once the result shows: reading it again could tell nothing new.
    bool readsAlike = false;
    if (m_lastInsertion && lastInsertionIsRecent(recentInsertionSeconds, m_targetApp)) {
        beforeLast = m_lastInsertion->before;
        const QString pasted = m_lastInsertion->plan.summary.trimmed();
        readsAlike = beforeLast && !pasted.isEmpty() && beforeLast->trimmed().endsWith(pasted);
    }
    m_destinationLookup = QtConcurrent::run(
        &Async::pool(QStringLiteral("destination lookup")),
        [provider = m_frontmostApp, settle = m_inserter->pasteSettling(), beforeLast, readsAlike,
         budget = qint64(m_limits.staleReadSeconds * 1000)] {
            if (settle)
                settle();
            // A field that takes text but gave no reading is read again too, and so is a
            // look-up that found no focus at all (its calls timed out on a busy bus): joined
            // to nothing, the result would lose its space.
            const auto stale = [&beforeLast, readsAlike](const Destination &read) {
                return beforeLast
                    && ((read.textBeforeCursor == beforeLast && !readsAlike)
                        || (!read.textBeforeCursor && read.focusTakesText != false));
            };
            QElapsedTimer spent;
            spent.start();
            Destination destination = provider->destination();
            qint64 lastRead = spent.elapsed();
            while (stale(destination)
                   && spent.elapsed() + qint64(staleReadPauseMilliseconds) + lastRead <= budget) {
                QThread::msleep(staleReadPauseMilliseconds);
                const qint64 readFrom = spent.elapsed();
                destination = provider->destination();
                lastRead = spent.elapsed() - readFrom;
            }
            return destination;
        });
}
