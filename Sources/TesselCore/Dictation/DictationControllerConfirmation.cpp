#include "Dictation/DictationController.h"

#include "Support/Async.h"
#include "Support/Logging.h"

#include <QPointer>

// An equation waiting for Return: what ends the wait besides Return and Escape.

namespace {

// How long an equation waits for Return before it is kept on the clipboard.
constexpr double confirmationWaitSeconds = 60;
// How often the wait looks whether the window it was meant for still has the keys.
constexpr double confirmationPollSeconds = 0.25;

} // namespace

void DictationController::waitForConfirmation(DictationRecord record)
{
    setState(DictationState::confirming(std::move(record)));
    // A press made while it was being formatted already asked for the next dictation.
    if (m_queued) {
        keepWaiting(QStringLiteral("You started another dictation before pressing Return."));
        return;
    }
    m_confirmWait.cancel();
    m_confirmWait.start([this](CancelToken token) -> QCoro::Task<> {
        QPointer self(this);
        const double until = m_clock->now() + confirmationWaitSeconds;
        for (;;) {
            co_await Async::sleep(confirmationPollSeconds, token, m_clock);
            if (!self || m_state.kind() != DictationState::Kind::confirming)
                co_return;
            // Return pressed now would go to another window, and Return is no longer taken
            // there (the presenter follows the state).
            if (!targetHasTheKeys()) {
                keepWaiting(QStringLiteral("You moved to another window before pressing Return."));
                co_return;
            }
            if (m_clock->now() >= until) {
                keepWaiting(QStringLiteral("Return wasn't pressed within %1 seconds.")
                                .arg(confirmationWaitSeconds, 0, 'f', 0));
                co_return;
            }
        }
    });
}

void DictationController::keepWaiting(const QString &why)
{
    m_confirmWait.cancel();
    const DictationRecord *waiting = m_state.record();
    if (m_state.kind() != DictationState::Kind::confirming || !waiting)
        return;
    DictationRecord record = *waiting;
    qCDebug(lcDictation) << "The equation's wait ended without Return:" << why;
    copyResult(record.output, record.id);
    const QString placed = placementNote(Placement::Reason::notConfirmed);
    record.note = why + QLatin1Char(' ') + placed + (record.note ? u' ' + *record.note : QString());
    noteRecordingEnd(record, true);
    setToPlace(Placement {record, Placement::Reason::notConfirmed});
    m_lastInsertion.reset();
    finishInsertion(record, Placement::Reason::notConfirmed, m_pendingSecure);
}

bool DictationController::targetHasTheKeys() const
{
    // What is not known on either side says nothing, as at insertion. The window alone tells
    // when both sides know it; naming the application costs more.
    const std::optional<quint64> window = m_frontmostApp->frontmostWindow();
    if (m_targetWindow && window)
        return *window == *m_targetWindow;
    const std::optional<QString> app = m_frontmostApp->frontmostBundleIdentifier();
    return !m_targetApp || !app || *app == *m_targetApp;
}

void DictationController::typedOnWhileWaiting()
{
    // The keyboard source lets a Return typed into another window reach it, and says so as it
    // says of any typing.
    keepWaiting(targetHasTheKeys()
                    ? QStringLiteral("You went on typing before pressing Return.")
                    : QStringLiteral("You moved to another window before pressing Return."));
}
