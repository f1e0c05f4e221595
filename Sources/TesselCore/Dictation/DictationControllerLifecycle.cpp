#include "Dictation/DictationController.h"

// Hotkey events and the life of one recording: muting, the caps, hands-free listening and its
// silence watch, dropping a recording, the hand-off to processing, and a press made while the
// controller is still busy (the queued press). The press itself starts in
// DictationControllerStart.cpp.

#include "Speech/AudioFormat.h"
#include "Speech/IncrementalTranscription.h"
#include "Speech/Transcriber.h"
#include "Support/Logging.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <cmath>

namespace {

// A recording whose capture ended by itself before anything could be heard.
const QString microphoneStoppedMessage = QStringLiteral(
    "The microphone stopped before anything was heard. Check the microphone and try again.");

// Interval of the hands-free silence check.
constexpr double silencePollSeconds = 1.0;
// Pieces of at least 6 s cut at pauses of 0.7 s; an eager transcript after a 0.3 s pause.
const IncrementalTranscription::Tuning incrementalTuning {6.0, 0.7, 0.3};

double secondsOf(const std::vector<float> &samples)
{
    return double(samples.size()) / AudioFormat::sampleRate;
}

// Appends what the recorder heard since the last call, so a poller copies only what is new.
void catchUp(std::vector<float> &heard, Recorder &recorder)
{
    const std::vector<float> more = recorder.samplesSince(heard.size());
    heard.insert(heard.end(), more.begin(), more.end());
}

} // namespace

void DictationController::handle(const HotkeyEvent &event)
{
    if (m_queued && handleQueued(event))
        return;

    const DictationState::Kind kind = m_state.kind();
    const bool recording = kind == DictationState::Kind::recording;
    const bool processing
        = kind == DictationState::Kind::transcribing || kind == DictationState::Kind::formatting;
    const std::optional<DictationMode> recordingMode = recording ? m_state.mode() : std::nullopt;

    switch (event.kind()) {
    case HotkeyEvent::Kind::pressed: {
        const DictationMode mode = *event.mode();
        if (m_state.isFree()) {
            startRecording(mode, std::nullopt, false);
        } else if (recording && m_tapWait.isRunning()) {
            // The same key again during the tap wait is a double tap or a held key; the other
            // key starts over in its own mode.
            if (mode == recordingMode) {
                m_tapWait.cancel();
                m_tapWait.release();
            } else {
                dropRecording();
                startRecording(mode, std::nullopt, false);
            }
        } else if (m_state.isBusy()) {
            queuePress(mode);
        } else if (kind == DictationState::Kind::confirming) {
            // The waiting equation is kept, and the new dictation starts at once.
            keepWaiting(QStringLiteral("You started another dictation before pressing Return."));
            startRecording(mode, std::nullopt, true);
        }
        return;
    }
    case HotkeyEvent::Kind::released:
        if (recording && event.mode() == recordingMode)
            finishRecording(*recordingMode);
        return;
    case HotkeyEvent::Kind::tapped:
        if (recording && event.mode() == recordingMode) {
            if (m_isHandsFree)
                finishRecording(*recordingMode);
            else
                startTapWait();
        }
        return;
    case HotkeyEvent::Kind::escape:
        if (recording) {
            dropRecording();
        } else if (processing) {
            cancelProcessing();
        } else if (kind == DictationState::Kind::confirming) {
            m_confirmWait.cancel();
            clearPending();
            setState(DictationState::idle());
        }
        return;
    case HotkeyEvent::Kind::confirm:
        if (kind == DictationState::Kind::confirming)
            confirmWaiting();
        return;
    case HotkeyEvent::Kind::typedOn:
        if (kind == DictationState::Kind::confirming)
            typedOnWhileWaiting();
        return;
    case HotkeyEvent::Kind::lockedOn:
        if (recording)
            turnHandsFreeOn();
        return;
    case HotkeyEvent::Kind::pasteLast:
        pasteLastAgain();
        return;
    case HotkeyEvent::Kind::editLast:
        if (m_state.isFree())
            emit editLastWanted();
        return;
    }
}

bool DictationController::handleQueued(const HotkeyEvent &event)
{
    const bool sameMode = event.mode() == m_queued->mode;
    switch (event.kind()) {
    case HotkeyEvent::Kind::pressed:
        if (sameMode && m_queued->tapped) {
            // The second press of a double tap made while busy.
            m_tapWait.cancel();
            m_tapWait.release();
            m_queued->tapped = false;
            return true;
        }
        // Free again, but the posted resumption has not run yet: the queued press's recording
        // is already running, so this press must not start the recorder a second time.
        return m_state.isFree();
    case HotkeyEvent::Kind::released:
        if (!sameMode)
            return false;
        m_queued->released = true;
        resumeQueued();
        return true;
    case HotkeyEvent::Kind::tapped:
        if (!sameMode)
            return false;
        m_queued->tapped = true;
        m_tapWait.cancel();
        m_tapWait.start([this](CancelToken token) -> QCoro::Task<> {
            QPointer self(this);
            co_await Async::sleep(m_limits.tapWaitSeconds, token, m_clock);
            if (self && m_queued && m_queued->tapped)
                dropQueued();
        });
        return true;
    case HotkeyEvent::Kind::lockedOn:
        m_tapWait.cancel();
        m_tapWait.release();
        m_queued->handsFree = true;
        m_queued->released = false;
        m_queued->tapped = false;
        resumeQueued();
        return true;
    case HotkeyEvent::Kind::escape: {
        dropQueued();
        const DictationState::Kind kind = m_state.kind();
        const bool goesOn = kind == DictationState::Kind::transcribing
            || kind == DictationState::Kind::formatting || kind == DictationState::Kind::confirming;
        return !goesOn;
    }
    case HotkeyEvent::Kind::confirm:
    case HotkeyEvent::Kind::pasteLast:
    case HotkeyEvent::Kind::editLast:
    case HotkeyEvent::Kind::typedOn:
        return false;
    }
    return false;
}

void DictationController::takeEditInBackground()
{
    Async::detach([self = QPointer(this), watcher = m_editWatcher]() -> QCoro::Task<> {
        // Named apart from the co_await: g++ 12 destroys temporaries of a co_await expression
        // twice, and this one holds the watcher.
        auto take = [watcher] { return watcher->takeEdit(); };
        auto pending = Async::run(Async::pool(QStringLiteral("edit watcher")), take);
        const std::optional<WatchedEdit> edit = co_await pending;
        if (self && edit)
            emit self->editedInPlace(edit->original, edit->now);
    });
}

void DictationController::finishRecording(DictationMode mode)
{
    m_silenceWatch.cancel();
    m_recordingCap.cancel();
    setHandsFree(false);
    m_releasedAt = m_clock->now();

    std::vector<float> samples = m_recorder->stop();
    m_lastAudioSeconds = secondsOf(samples);
    m_meter->setValue(0);

    m_incrementalPoll.cancel();
    std::shared_ptr<IncrementalTranscription> pieces = std::exchange(m_incremental, nullptr);

    if (secondsOf(samples) >= AudioFormat::minimumDuration) {
        setState(DictationState::transcribing(mode));
        // An earlier pipeline task is replaced, not cancelled.
        m_work.start([this, samples = std::move(samples), mode,
                      pieces](CancelToken token) mutable -> QCoro::Task<> {
            // Where the words go must be known (or given up) before they are routed.
            auto known = awaitTarget(token);
            co_await known;
            token.check();
            // The call stands apart from the co_await: g++ 12 destroys temporaries of a co_await
            // expression twice.
            auto processing
                = process(std::move(samples), mode, std::move(pieces), std::move(token));
            co_await processing;
        });
    } else {
        if (pieces)
            pieces->cancel();
        if (std::exchange(m_microphoneStopped, std::nullopt))
            setState(DictationState::error(microphoneStoppedMessage));
        else
            setState(DictationState::idle());
    }
}

void DictationController::microphoneFailed(const QString &reason)
{
    // A waiting press records in the background: it is told once the press resumes, as a
    // press that records no more would otherwise end without a word.
    if (m_queued && !m_state.isRecording()) {
        qCWarning(lcDictation) << "The microphone stopped while a press waited:" << reason;
        m_queued->microphoneStopped = reason;
        return;
    }
    if (!m_state.isRecording())
        return;
    qCWarning(lcDictation) << "The microphone stopped during a recording:" << reason;
    m_microphoneStopped = reason;
    m_tapWait.cancel();
    m_tapWait.release();
    finishRecording(*m_state.mode());
}

void DictationController::dropRecording()
{
    m_targetWatch.cancel();
    stopListening();
    setState(DictationState::idle());
}

void DictationController::stopListening()
{
    m_tapWait.cancel();
    m_tapWait.release();
    m_recordingCap.cancel();
    m_silenceWatch.cancel();
    stopIncremental();
    setHandsFree(false);
    m_recorder->stop();
    m_meter->setValue(0);
}

std::exception_ptr DictationController::startMicrophone()
{
    if (m_settings.muteSpeakersWhileDictating && m_muter)
        m_muter->muteForDictation();
    try {
        m_recorder->start();
    } catch (...) {
        if (m_muter)
            m_muter->restore();
        return std::current_exception();
    }
    return nullptr;
}

void DictationController::queuePress(DictationMode mode)
{
    if (m_queued)
        return;
    // A failed start loses the press without a message: the previous dictation is still on
    // screen.
    if (startMicrophone())
        return;
    m_queued = QueuedPress {
        .mode = mode, .pressedAt = m_clock->now(), .microphoneStopped = std::nullopt};
    m_queuedCap.cancel();
    m_queuedCap.start(
        [this, cap = m_limits.maximumRecordingSeconds](CancelToken token) -> QCoro::Task<> {
            QPointer self(this);
            co_await Async::sleep(cap, token, m_clock);
            if (self)
                dropQueued();
        });
}

void DictationController::dropQueued()
{
    m_queuedCap.cancel();
    if (!m_queued)
        return;
    m_queued.reset();
    m_tapWait.cancel();
    m_tapWait.release();
    m_recorder->stop();
    if (m_muter)
        m_muter->restore();
}

void DictationController::resumeQueued()
{
    if (!m_queued || m_queued->tapped || !m_state.isFree())
        return;
    const QueuedPress press = *std::exchange(m_queued, std::nullopt);
    m_queuedCap.cancel();
    startRecording(press.mode, press.pressedAt, true);
    if (!m_state.isRecording())
        return;
    if (press.microphoneStopped)
        microphoneFailed(*press.microphoneStopped);
    else if (press.released)
        finishRecording(press.mode);
    else if (press.handsFree)
        handle(HotkeyEvent::lockedOn());
}

void DictationController::startTapWait()
{
    m_tapWait.cancel();
    m_tapWait.start([this, id = m_recordingID](CancelToken token) -> QCoro::Task<> {
        QPointer self(this);
        co_await Async::sleep(m_limits.tapWaitSeconds, token, m_clock);
        if (self && m_recordingID == id && m_state.isRecording() && !m_isHandsFree)
            dropRecording();
    });
}

void DictationController::turnHandsFreeOn()
{
    m_tapWait.cancel();
    m_tapWait.release();
    setHandsFree(true);
    // Counted from now, not from the first press.
    scheduleRecordingCap(m_limits.maximumHandsFreeSeconds);
    watchHandsFreeSilence();
}

void DictationController::scheduleRecordingCap(double after)
{
    m_recordingCap.cancel();
    m_recordingCap.start([this, after, id = m_recordingID](CancelToken token) -> QCoro::Task<> {
        QPointer self(this);
        co_await Async::sleep(after, token, m_clock);
        if (!self || m_recordingID != id || !m_state.isRecording())
            co_return;
        m_stoppedAtLimit = after;
        finishRecording(*m_state.mode());
    });
}

void DictationController::watchHandsFreeSilence()
{
    m_silenceWatch.cancel();
    const double windowSeconds
        = std::max(0.0, m_limits.handsFreeSilenceSeconds * AudioFormat::sampleRate);
    const auto window = std::size_t(std::isfinite(windowSeconds) ? windowSeconds : 0.0);
    m_silenceWatch.start([this, window, recorder = m_recorder](CancelToken token) -> QCoro::Task<> {
        QPointer self(this);
        std::vector<float> heard;
        for (;;) {
            co_await Async::sleep(silencePollSeconds, token, m_clock);
            if (!self || token.isCancelled() || !m_state.isRecording() || !m_isHandsFree)
                co_return;
            catchUp(heard, *recorder);
            if (heard.size() <= window)
                continue;
            const std::vector<float> last(heard.end() - qsizetype(window), heard.end());
            if (!AudioFormat::containsSpeech(last)) {
                m_stoppedForSilence = true;
                handle(HotkeyEvent::released(*m_state.mode()));
                co_return;
            }
        }
    });
}

void DictationController::startIncremental()
{
    stopIncremental();
    if (!m_settings.transcribeWhileSpeaking || !m_transcriber)
        return;
    auto incremental = std::make_shared<IncrementalTranscription>(m_transcriber, incrementalTuning);
    m_incremental = incremental;
    m_speculation.reset();

    const DictationMode mode = m_state.mode().value_or(DictationMode::autoDetect);
    // Eager transcripts may arrive on any thread; speculation starts on the main thread.
    incremental->setOnEagerTranscript([self = QPointer(this), mode](const QString &text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, mode, text] {
                if (self)
                    self->speculate(text, mode);
            },
            Qt::QueuedConnection);
    });

    m_incrementalPoll.start(
        [this, incremental, recorder = m_recorder](CancelToken token) -> QCoro::Task<> {
            QPointer self(this);
            std::vector<float> heard;
            for (;;) {
                try {
                    co_await Async::sleep(self->m_limits.incrementalPollSeconds, token, m_clock);
                } catch (const Cancelled &) { }
                if (token.isCancelled() || !self || !m_state.isRecording())
                    co_return;
                catchUp(heard, *recorder);
                incremental->consider(heard);
            }
        });
}

void DictationController::stopIncremental()
{
    if (m_speculation)
        m_speculation->cancel();
    m_speculation.reset();
    m_incrementalPoll.cancel();
    m_incrementalPoll.release();
    if (m_incremental)
        std::exchange(m_incremental, nullptr)->cancel();
}

void DictationController::cancelProcessing()
{
    m_targetWatch.cancel();
    m_work.cancel();
    m_work.release();
    stopIncremental();
    dropQueued();
    clearPending();
    setState(DictationState::idle());
}

void DictationController::confirmWaiting()
{
    // The Return was typed into another window: the equation must not go there.
    if (!targetHasTheKeys()) {
        keepWaiting(QStringLiteral("Return was pressed in another window."));
        return;
    }
    m_confirmWait.cancel();
    const DictationRecord record = *m_state.record();
    setState(DictationState::inserting());
    m_work.start([this, record](CancelToken) -> QCoro::Task<> {
        auto inserting = insert(record, true);
        co_await inserting;
    });
}
