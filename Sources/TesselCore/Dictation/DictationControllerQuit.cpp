#include "Dictation/DictationController.h"

#include "Formatting/PlainProse.h"
#include "Store/HistoryStore.h"
#include "Support/Deadline.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QPointer>
#include <QPromise>

// A dictation under way when Parlo quits: heard to its words within the quit's time, then kept.

namespace {

// The dictation is still on its way to its words, or its words to their place. Formatting is
// not waited for: its words are known and kept at once, and the quit keeps its time for the
// rest of its work.
bool onItsWay(const DictationState &state)
{
    switch (state.kind()) {
    case DictationState::Kind::recording:
    case DictationState::Kind::transcribing:
    case DictationState::Kind::inserting:
        return true;
    default:
        return false;
    }
}

} // namespace

QCoro::Task<> DictationController::nextStateChange(CancelToken cancel)
{
    auto changed = std::make_shared<QPromise<void>>();
    changed->start();
    const QFuture<void> future = changed->future();
    const QMetaObject::Connection watch
        = connect(this, &DictationController::stateChanged, this, [changed] {
              if (!changed->future().isFinished())
                  changed->finish();
          });
    QPointer<DictationController> self(this);
    try {
        co_await Async::wait(future, cancel);
    } catch (...) {
        if (self)
            disconnect(watch);
        throw;
    }
    if (self)
        disconnect(watch);
}

QCoro::Task<std::optional<DictationRecord>> DictationController::finishAtQuit(double seconds)
{
    QPointer<DictationController> self(this);
    if (m_state.isRecording()) {
        // The recording ends as if the key went up; a second tap is no longer awaited.
        m_tapWait.cancel();
        m_tapWait.release();
        finishRecording(*m_state.mode());
    }
    if (dictationOnItsWay()) {
        // Recognised on this computer, the words usually come within the quit's time.
        std::function<QCoro::Task<>(CancelToken)> settling
            = [this, self](CancelToken token) -> QCoro::Task<> {
            while (self && dictationOnItsWay()) {
                auto changed = nextStateChange(token);
                co_await changed;
            }
        };
        try {
            auto racing = Deadline::within(seconds, std::move(settling), {}, m_clock);
            co_await racing;
        } catch (const Deadline::Missed &) { }
        if (!self)
            co_return std::nullopt;
    }
    if (m_state.kind() == DictationState::Kind::transcribing)
        co_return keepUnrecognisedAtQuit();
    co_return keepAtQuit();
}

bool DictationController::dictationOnItsWay() const
{
    return onItsWay(m_state);
}

std::optional<DictationRecord> DictationController::keptRecord() const
{
    std::optional<DictationRecord> record;
    if (m_state.kind() == DictationState::Kind::formatting && m_formatting) {
        // The formatter's answer will not come in time: the words go as plain text.
        const DictationMode mode = m_formatting->mode == DictationMode::autoDetect
            ? DictationMode::dictate
            : m_formatting->mode;
        record = recordSoFar(mode, m_formatting->transcript, m_formatting->transcribeSeconds);
        record->output = PlainProse::tidy(m_formatting->transcript);
        record->status = FormatResult::Status::fellBack;
        record->formatSeconds = m_clock->now() - m_formatting->startedAt;
    } else if (m_state.kind() == DictationState::Kind::confirming && m_state.record()) {
        record = *m_state.record();
    }
    return record;
}

std::optional<DictationRecord> DictationController::keepAtQuit()
{
    std::optional<DictationRecord> record = keptRecord();
    if (!record)
        return std::nullopt;
    record->note = keptAtQuitNote();
    keepAsQuitEnds(*record, true);
    return record;
}

DictationRecord DictationController::keepUnrecognisedAtQuit()
{
    const DictationMode mode = m_state.mode().value_or(DictationMode::dictate);
    DictationRecord record = recordSoFar(
        mode == DictationMode::autoDetect ? DictationMode::dictate : mode, QString(), 0);
    record.status = FormatResult::Status::fellBack;
    record.audioSeconds = m_lastAudioSeconds;
    record.note = unrecognisedAtQuitNote();
    // Only the record: the recording itself is written nowhere.
    keepAsQuitEnds(record, false);
    return record;
}

void DictationController::keepAsQuitEnds(const DictationRecord &record, bool copyWords)
{
    // Kept first: ending a recognition may wait for the recogniser's thread, and the quit's
    // limit may run out meanwhile. The clipboard only where a manager keeps it after the quit:
    // otherwise it would empty with Parlo, and the user's own text on it with it.
    if (copyWords && m_inserter->clipboardOutlivesApp())
        copyResult(record.output, record.id);
    if (m_history) {
        try {
            m_history->append(record);
        } catch (const std::exception &) {
            Logging::warnGivenUp(lcDictation(), "The dictation under way at quit was not kept");
        }
    }
    // Nothing of the dictation may go on behind the kept record, not even at a late answer.
    m_work.cancel();
    m_work.release();
    if (m_speculation)
        m_speculation->cancel();
    clearPending();
    setLastRecord(record);
    setState(DictationState::idle());
}

QString DictationController::keptAtQuitNote()
{
    return Tessel::name + QStringLiteral(" quit before this was typed, so it was kept here.");
}

QString DictationController::unrecognisedAtQuitNote()
{
    return Tessel::name
        + QStringLiteral(" quit before this recording was recognized, so its words were lost.");
}
