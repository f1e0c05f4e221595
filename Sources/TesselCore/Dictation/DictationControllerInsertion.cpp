#include "Dictation/DictationController.h"

#include "Insertion/DestinationProfiles.h"
#include "Insertion/InsertionContext.h"
#include "Store/HistoryStore.h"
#include "Support/Error.h"
#include "Support/Json.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QPointer>
#include <algorithm>

// Inserting a result, clipboard placement, paste-again and dismiss.

namespace {

// Puts `text` in front of the record's note, separated by one space.
void prependNote(DictationRecord &record, const QString &text)
{
    record.note = record.note ? text + QLatin1Char(' ') + *record.note : text;
}

QString capNote(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("Stopped at the %1-second limit.").arg(seconds, 0, 'f', 0);
    return QStringLiteral("Stopped at the %1-minute limit.").arg(seconds / 60, 0, 'f', 0);
}

// The text of a plan made of one paste and nothing else, when it holds no mathematics.
std::optional<QString> watchableText(const InsertionPlan &plan)
{
    if (plan.steps.size() != 1)
        return std::nullopt;
    const auto *paste = plan.steps.front().as<InsertionStep::Paste>();
    if (!paste || paste->text.contains(QLatin1Char('$'))
        || paste->text.contains(QLatin1String("\\(")))
        return std::nullopt;
    return paste->text;
}

// Trims spaces and tabs only; line breaks at either end stay.
QString trimSpacesAndTabs(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

InsertionPlan DictationController::defaultPlan(const DictationRecord &record)
{
    return InsertionPlan::pasting(record.output);
}

QString DictationController::placementNote(Placement::Reason reason)
{
    switch (reason) {
    case Placement::Reason::passwordField:
        return QStringLiteral("Not typed into a password field, so it's on the clipboard.");
    case Placement::Reason::appChanged:
        return QStringLiteral(
            "You switched apps, so it's on the clipboard. Click where it goes and press Ctrl+V.");
    case Placement::Reason::notAllowedToType:
        return QStringLiteral("Parlo isn't allowed to type into other apps yet, so it's on the "
                              "clipboard. Press Ctrl+V to paste it.");
    case Placement::Reason::nothingFocused:
        return QStringLiteral("Nothing here takes text, so it's on the clipboard. Click where it "
                              "goes and press Ctrl+V.");
    case Placement::Reason::microphoneStopped:
        return QStringLiteral("The microphone stopped partway, so only part of what you said was "
                              "heard. It's on the clipboard, not typed.");
    case Placement::Reason::notTaken:
        return QStringLiteral("The app didn't take the text, so it's on the clipboard. Click "
                              "where it goes and press Ctrl+V.");
    case Placement::Reason::notConfirmed:
        return QStringLiteral("It wasn't inserted; it's on the clipboard. Click where it goes "
                              "and press Ctrl+V.");
    }
    return {};
}

QString DictationController::replacedOnClipboardNote()
{
    return QStringLiteral("A later dictation took its place on the clipboard; copy it from "
                          "History.");
}

void DictationController::copyResult(const QString &text, const QUuid &id)
{
    if (const std::optional<OnClipboard> replaced = std::exchange(m_onClipboard, std::nullopt);
        replaced && replaced->id != id && m_history) {
        QString note = replaced->note;
        note.replace(replaced->placement, replacedOnClipboardNote());
        m_history->setNoteLater(replaced->id, note);
    }
    m_inserter->copy(text);
}

QString DictationController::describeFailure(const std::exception_ptr &failure)
{
    return errorDescription(failure, QStringLiteral("An unexpected error occurred."));
}

DictationRecord DictationController::recordSoFar(DictationMode mode, const QString &transcript,
                                                 double transcribeSeconds) const
{
    DictationRecord record;
    record.id = QUuid::createUuid();
    record.date = m_clock->date();
    record.mode = mode;
    record.appBundleIdentifier = m_targetApp;
    record.transcript = transcript;
    record.transcribeSeconds = transcribeSeconds;
    record.totalSeconds = m_clock->now() - m_pressedAt;
    return record;
}

void DictationController::target(const Destination &destination)
{
    const InsertionProfile profile = DestinationProfiles::profile(destination, m_settings);
    const bool equationKeys = profile.method.kind() == InsertionMethod::Kind::googleDocsEquation;
    // Text typed into a math box or as equation keystrokes is not fitted to the text before.
    m_pendingBefore = destination.inMathQuillField || equationKeys ? std::nullopt
                                                                   : destination.textBeforeCursor;
    m_pendingTakesText = equationKeys ? std::optional<bool>(true) : destination.focusTakesText;
}

void DictationController::clearPending()
{
    setToPlace(std::nullopt);
    m_pendingPlan.reset();
    m_pendingBefore.reset();
    m_pendingKeepsCase = false;
    m_pendingTakesText.reset();
    m_pendingSecure = false;
}

QCoro::Task<> DictationController::insert(DictationRecord record, bool wasConfirmed)
{
    QPointer<DictationController> self(this);
    setState(DictationState::inserting());
    if (m_pendingTakesText == false && !m_settings.copyOnly && !m_pendingSecure) {
        // Read at the key press, a busy application may not have shown its field yet: it is
        // asked once more before the words go to the clipboard for want of a field. Only a
        // field found there overturns the first answer (a look that cannot tell, as on a busy
        // bus, says nothing new), and only one of the application spoken to.
        auto lookup = lookUpDestination(CancelToken {});
        const Destination again = co_await lookup;
        if (!self)
            co_return;
        if (again.bundleIdentifier && again.bundleIdentifier == m_targetApp) {
            const std::optional<QString> before = m_pendingBefore;
            target(again);
            if (m_pendingTakesText != true) {
                m_pendingTakesText = false;
                m_pendingBefore = before;
            }
        }
    }
    const InsertionPlan plan = m_pendingPlan.value_or(defaultPlan(record));
    const std::optional<QString> before = m_pendingBefore;
    // Checked here, with nothing awaited before the inserter starts: the keys may have moved
    // since the Return.
    const InsertionChecks checks = checkInsertable(wasConfirmed);

    InsertionPlan fitted
        = InsertionContext::fit(plan, before, !m_pendingKeepsCase, m_settings.dictionaryWords);
    // Restoring the clipboard only pays when the text surely landed, or a card's text or an
    // earlier result the notes place there is there.
    fitted.restoresClipboard
        = m_pendingTakesText == true || m_toPlace.has_value() || m_onClipboard.has_value();
    const double start = m_clock->now();
    const bool toClipboard = m_settings.copyOnly || !checks.insertable;

    std::optional<Placement::Reason> placed;
    // Where only part of the plan went in: the sentence that says what is on the clipboard.
    std::optional<QString> part;
    const auto leaveOnClipboard = [&](qsizetype first, qsizetype end) {
        if (first <= 0)
            placed = pasteNotTaken(record);
        else
            part = partlyInserted(record, fitted, first, end);
    };
    if (toClipboard) {
        placed = placeOnClipboard(record, checks);
        record.insertSeconds = m_clock->now() - start;
    } else {
        std::exception_ptr failure;
        std::optional<qsizetype> stoppedAt;
        try {
            co_await m_inserter->insert(fitted, CancelToken {});
        } catch (const TextInserter::PartlyInserted &stopped) {
            stoppedAt = stopped.stepsMade;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            insertionFailed(record, failure);
            co_return;
        }
        record.insertSeconds = m_clock->now() - start;
        // What went in stays; the rest waits on the clipboard, and the record says so.
        if (stoppedAt)
            leaveOnClipboard(*stoppedAt, fitted.steps.size());
    }
    noteRecordingEnd(record, wasConfirmed);

    if (toClipboard || placed || part) {
        m_lastInsertion.reset();
    } else {
        m_lastInsertion = LastInsertion {fitted, plan, m_targetApp, m_clock->now(), before};
        if (before && m_editWatcher) {
            if (const std::optional<QString> text = watchableText(fitted))
                m_editWatcher->didInsert(trimSpacesAndTabs(*text), *before);
        }
    }

    if (!toClipboard && !placed && !part) {
        // The target fetches the pasted text from this thread: the history, the sample and the
        // result card wait until it has, so that none of them delays the text. (The edit watch
        // above starts at once: the user may edit as soon as the text is there.)
        const bool taken = co_await m_inserter->pasteTaken(CancelToken {});
        if (!self)
            co_return;
        // The steps before the last paste went in (a plan goes on only once a paste arrived):
        // only that paste is missing.
        if (!taken) {
            qsizetype lastPaste = fitted.steps.size() - 1;
            while (lastPaste > 0 && fitted.steps[lastPaste].kind() == InsertionStep::Kind::keys)
                --lastPaste;
            leaveOnClipboard(lastPaste, lastPaste + 1);
        }
    }
    finishInsertion(record, placed, checks.passwordField, part);
}

DictationController::InsertionChecks DictationController::checkInsertable(bool wasConfirmed)
{
    InsertionChecks checks;
    checks.allowedToType = m_host->canType();
    // A result spoken for a password field stays out of it even when the focus moved since.
    checks.passwordField = m_host->passwordFieldFocused() || m_pendingSecure;
    const std::optional<QString> frontmostNow = m_frontmostApp->frontmostBundleIdentifier();
    checks.appChanged = (m_targetApp && frontmostNow && *m_targetApp != *frontmostNow)
        || (wasConfirmed && !targetHasTheKeys());
    // Part of what was said is missing: typed, it would read as the whole dictation.
    checks.microphoneStopped = std::exchange(m_microphoneStopped, std::nullopt).has_value();
    checks.insertable = checks.allowedToType && m_pendingTakesText.value_or(true)
        && !checks.passwordField && !checks.appChanged && !checks.microphoneStopped;
    return checks;
}

std::optional<Placement::Reason>
DictationController::placeOnClipboard(DictationRecord &record, const InsertionChecks &checks)
{
    copyResult(record.output, record.id);
    if (checks.insertable || (m_settings.copyOnly && !checks.microphoneStopped))
        return std::nullopt;
    const Placement::Reason reason = checks.passwordField ? Placement::Reason::passwordField
        : checks.microphoneStopped                        ? Placement::Reason::microphoneStopped
        : checks.appChanged                               ? Placement::Reason::appChanged
        : !checks.allowedToType                           ? Placement::Reason::notAllowedToType
                                                          : Placement::Reason::nothingFocused;
    record.note = placementNote(reason);
    setToPlace(Placement {record, reason});
    return reason;
}

void DictationController::insertionFailed(const DictationRecord &record,
                                          const std::exception_ptr &failure)
{
    // The words must not be lost with the failed insertion.
    copyResult(record.output, record.id);
    setState(DictationState::error(QStringLiteral("Could not insert text: ")
                                   + describeFailure(failure)));
    // Left over, they would be taken for the next insertion's.
    m_pendingPlan.reset();
    m_pendingEditable.reset();
    m_pendingBefore.reset();
    m_pendingKeepsCase = false;
    m_pendingTakesText.reset();
    m_pendingSecure = false;
}

Placement::Reason DictationController::pasteNotTaken(DictationRecord &record)
{
    // The card and the record say so rather than pass it for typed.
    qCWarning(lcDictation) << "The application did not take the pasted result";
    copyResult(record.output, record.id);
    prependNote(record, placementNote(Placement::Reason::notTaken));
    setToPlace(Placement {record, Placement::Reason::notTaken});
    m_lastInsertion.reset();
    return Placement::Reason::notTaken;
}

QString DictationController::partlyInserted(DictationRecord &record, const InsertionPlan &plan,
                                            qsizetype first, qsizetype end)
{
    QString missing;
    for (qsizetype i = first; i < std::min(end, plan.steps.size()); ++i)
        missing += plan.steps[i].text();
    qCWarning(lcDictation) << "Only the first" << first << "of" << plan.steps.size()
                           << "steps of the result went in";
    m_lastInsertion.reset();
    copyResult(missing, record.id);
    const QString sentence = partNote(missing);
    prependNote(record, sentence);
    return sentence;
}

QString DictationController::partNote(const QString &missing)
{
    return QStringLiteral("Only part of it went in: \u201C%1\u201D didn't, so it's on the "
                          "clipboard. Click where it goes and press Ctrl+V.")
        .arg(Text::trimmed(missing));
}

void DictationController::noteRecordingEnd(DictationRecord &record, bool wasConfirmed)
{
    if (m_stoppedForSilence) {
        prependNote(record, QStringLiteral("Stopped listening after 30 seconds without speech."));
        m_stoppedForSilence = false;
    }
    if (m_stoppedAtLimit) {
        prependNote(record, capNote(*m_stoppedAtLimit));
        m_stoppedAtLimit.reset();
    }
    if (!wasConfirmed)
        record.afterReleaseSeconds = m_clock->now() - m_releasedAt;
    if (!record.audioSeconds)
        record.audioSeconds = m_lastAudioSeconds;
}

void DictationController::finishInsertion(const DictationRecord &record,
                                          std::optional<Placement::Reason> placed,
                                          bool passwordField, std::optional<QString> part)
{
    m_pendingPlan.reset();
    const QString editable = m_pendingEditable.value_or(record.output);
    m_pendingEditable.reset();

    // What was said for a password field is never kept or shared: it stays out of the history,
    // the samples and the last result (which read-back, paste-again and voice edits reuse).
    const std::optional<QString> onClipboard = part ? part
        : placed                                    ? std::optional(placementNote(*placed))
                                                    : std::nullopt;
    if (onClipboard && record.note)
        m_onClipboard = OnClipboard {record.id, *record.note, *onClipboard};
    if (!passwordField) {
        m_lastEditable = editable;
        // Written and synced on the stores' worker: the main thread never waits for the disk.
        if (m_history)
            m_history->appendLater(record);
        if (!editable.isEmpty() && m_samples) {
            m_samples->record(DictationSample(
                DictationSample::Kind::dictation, record.transcript, editable, std::nullopt,
                record.appBundleIdentifier, rawValue(record.mode), m_settings.language,
                rawValue(record.status), JsonCoding::uuidText(m_recordingID),
                DestinationProfiles::isPersonal(record.destination, record.appBundleIdentifier),
                m_clock->date()));
        }
        setLastRecord(record);
    }
    setState(DictationState::result(record));
    m_pendingBefore.reset();
    m_pendingKeepsCase = false;
    m_pendingTakesText.reset();
    m_pendingSecure = false;
}

void DictationController::pasteLastAgain()
{
    if (!m_lastRecord || m_lastRecord->output.isEmpty() || !m_state.isFree())
        return;
    const InsertionPlan plan
        = m_lastInsertion ? m_lastInsertion->original : defaultPlan(*m_lastRecord);
    // The pasted copy is a dictation of its own: marking it wrong must not change the earlier
    // entry, and its sample must not pass for the earlier one.
    DictationRecord record = *m_lastRecord;
    record.id = QUuid::createUuid();
    record.date = m_clock->date();
    m_recordingID = QUuid::createUuid();

    setState(DictationState::inserting());
    m_work.start([this, plan, record](CancelToken cancel) -> QCoro::Task<> {
        QPointer<DictationController> self(this);
        m_targetApp = m_frontmostApp->frontmostBundleIdentifier();
        auto lookup = lookUpDestination(cancel);
        const Destination destination = co_await lookup;
        if (!self)
            co_return;
        target(destination);
        m_pendingPlan = plan;
        co_await insert(record, false);
    });
}

QCoro::Task<Destination> DictationController::lookUpDestination(CancelToken cancel)
{
    Destination destination;
    destination.bundleIdentifier = m_targetApp;
    // Made outside the co_await expression: g++ 12 destroys some temporaries of an awaited
    // expression twice, which would drop the provider's last reference.
    const auto lookUp = [provider = m_frontmostApp] { return provider->destination(); };
    QCoro::Task<Destination> lookup
        = Async::run(Async::pool(QStringLiteral("destination")), lookUp, cancel);
    try {
        destination = co_await std::move(lookup);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        // A lookup that fails counts as knowing nothing about the focused field.
        Logging::warnGivenUp(lcDictation(), "The focused field could not be looked up");
    }
    co_return destination;
}

void DictationController::dismiss()
{
    if (m_state.kind() == DictationState::Kind::result)
        setState(DictationState::idle());
    if (m_state.kind() == DictationState::Kind::error)
        setState(DictationState::idle());
}
