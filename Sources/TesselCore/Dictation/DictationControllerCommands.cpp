/*
 * Carries out spoken commands on text that was already inserted or selected: taking it back,
 * restoring the spoken words, editing, rewriting and reading aloud. The replacing commands make
 * the new text first, send Ctrl+Z where old text must go, leave the plan in the pending members
 * and then call insert. What they act on is shared state, m_lastInsertion and m_lastRecord, which
 * can change during any wait, so values needed later are copied beforehand. Outcomes reach the
 * user through setState, as a result with a note or as an error, except that edits in the result
 * editor are reported to the editor itself.
 */
#include "Dictation/DictationController.h"

#include "Formatting/Formatter.h"
#include "Formatting/PlainProse.h"
#include "Insertion/DestinationProfiles.h"
#include "Insertion/EditableResult.h"
#include "Insertion/MathSpeech.h"
#include "Support/Error.h"
#include "Support/Json.h"
#include "Support/Logging.h"
#include "Support/Text.h"
#include "Tessel.h"
#include "Validation/KaTeXEngine.h"

#include <QPointer>
#include <algorithm>

// Voice commands on the last result, rewriting the selection, and replacing the last result from
// the result editor.

namespace {

// The pause after Ctrl+Z, so the application has taken the old text out before the new arrives.
constexpr double undoPauseSeconds = 0.15;

// Built on the first call and kept, so the reference stays valid for the rest of the program.
const QString &nothingToTakeBackNote()
{
    static const QString note = QStringLiteral("Nothing to take back: ") + Tessel::name
        + QStringLiteral(" hasn't inserted anything here recently.");
    return note;
}

const QString &nothingToReadNote()
{
    static const QString note
        = QStringLiteral("Nothing to read yet. Dictate something first, or select text.");
    return note;
}

// The checks before Ctrl+Z look at the application again: the user may have switched since the
// command was spoken, and Ctrl+Z would then undo something of theirs in another application.
const QString &switchedBeforeUndoNote()
{
    static const QString note = QStringLiteral("You switched apps, so nothing was taken back.");
    return note;
}

const QString &switchedBeforeEditNote()
{
    static const QString note
        = QStringLiteral("You switched apps, so your last dictation is unchanged.");
    return note;
}

// A backslash, caret, underscore or brace: the whole text is read as one expression.
bool looksLikeLatex(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\\' || c == u'^' || c == u'_' || c == u'{' || c == u'}';
    });
}

// One Ctrl+Z can stand for the whole insertion only if it went in as a single paste. A plan with
// no steps, several steps or one step of another kind gives false. The size is tested first
// because front() on an empty list is undefined.
bool isOnePaste(const InsertionPlan &plan)
{
    return plan.steps.size() == 1 && plan.steps.front().kind() == InsertionStep::Kind::paste;
}

// Why Ctrl+Z was not sent, or nothing when it was.
struct UndoOutcome
{
    // A switched app and a refusal both mean the old text is still in place; they are kept apart
    // because only a refusal brings its own message.
    enum class Kind { sent, appSwitched, refused };
    Kind kind = Kind::sent;
    QString refusal; // the inserter's reason, for `refused`
};

// Sends Ctrl+Z only while `app` (where the last result went) is still frontmost. The inserter
// refuses in a terminal, where Ctrl+Z would stop the running program.
QCoro::Task<UndoOutcome> undoIn(std::optional<QString> app,
                                std::shared_ptr<FrontmostAppProvider> frontmost,
                                std::shared_ptr<TextInserter> inserter)
{
    // Nothing is awaited between this check and the call to undoLast, which keeps the moment for a
    // switch as short as possible. The arguments are held by value, so they outlive a controller
    // that is deleted during the wait.
    if (frontmost->frontmostBundleIdentifier() != app)
        co_return UndoOutcome {UndoOutcome::Kind::appSwitched, {}};
    // Only a TesselError becomes a refusal; other exceptions pass on to whoever awaits this.
    try {
        co_await inserter->undoLast();
    } catch (const TesselError &refusal) {
        co_return UndoOutcome {UndoOutcome::Kind::refused, refusal.description()};
    }
    co_return UndoOutcome {};
}

} // namespace

// True also guarantees that m_lastInsertion is set, which callers rely on when they read its plan
// next. The limit is inclusive: with a window of 60 seconds and an insertion at 100, a command at
// 160 still counts and one at 161 does not.
bool DictationController::lastInsertionIsRecent(double seconds,
                                                const std::optional<QString> &app) const
{
    return m_lastInsertion && m_lastInsertion->app == app
        && m_clock->now() - m_lastInsertion->at <= seconds;
}

// The text doubles as a key: isInformationalNote recognises the note by comparing it, so both must
// come from this one function.
QString DictationController::removedNote()
{
    return QStringLiteral("Removed your last dictation.");
}

QString DictationController::editedNote()
{
    return QStringLiteral("Edited your last dictation.");
}

// Compares the whole text, so a refusal or any other note from these commands gives false.
bool DictationController::isInformationalNote(const QString &note)
{
    return note == removedNote() || note == editedNote();
}

// Takes the last dictation out and puts nothing in its place. Every outcome, a refusal included,
// ends as a result whose note tells what happened, not as an error state.
QCoro::Task<> DictationController::undoLastInsertion(QString transcript, double transcribeSeconds,
                                                     CancelToken cancel)
{
    Q_UNUSED(cancel); // nothing to wait for before Ctrl+Z, and nothing to stop after it
    // A QPointer turns null when its object is destroyed. After each wait it is tested before any
    // member is touched, since the controller may be gone by the time the coroutine resumes.
    QPointer self(this);
    QString note;
    // This test must come first: the next branch reads m_lastInsertion, which may be empty
    // otherwise.
    if (!lastInsertionIsRecent(m_limits.undoWindowSeconds, m_targetApp)) {
        note = nothingToTakeBackNote();
    } else if (!isOnePaste(m_lastInsertion->plan)) {
        note = QStringLiteral(
            "That one has several parts, so press Ctrl+Z to take it back step by step.");
    } else {
        const UndoOutcome undo = co_await undoIn(m_lastInsertion->app, m_frontmostApp, m_inserter);
        if (!self)
            co_return;
        switch (undo.kind) {
        case UndoOutcome::Kind::sent:
            // Forgotten only once Ctrl+Z went out, so a repeated command cannot undo something
            // older. After a switch or a refusal it is kept, and the command can be tried again
            // within the window.
            m_lastInsertion.reset();
            note = removedNote();
            break;
        case UndoOutcome::Kind::appSwitched:
            note = switchedBeforeUndoNote();
            break;
        case UndoOutcome::Kind::refused:
            note = undo.refusal;
            break;
        }
    }

    // A command that inserts nothing shows its outcome as the result.
    DictationRecord record = recordSoFar(DictationMode::dictate, transcript, transcribeSeconds);
    record.note = note;
    setState(DictationState::result(std::move(record)));
}

// Replaces the last insertion with its transcript, tidied by PlainProse instead of going through
// the formatter. It needs a recent single paste in the same app and a record with a transcript
// that isn't empty; otherwise it reports an error before anything is touched.
QCoro::Task<> DictationController::putBackSpokenWords(double transcribeSeconds, QString command,
                                                      CancelToken cancel)
{
    Q_UNUSED(command);
    Q_UNUSED(cancel); // once Ctrl+Z is out, the words go back in whatever happens
    QPointer self(this);
    if (!lastInsertionIsRecent(m_limits.undoWindowSeconds, m_targetApp)
        || !isOnePaste(m_lastInsertion->plan) || !m_lastRecord
        || m_lastRecord->transcript.isEmpty()) {
        setState(DictationState::error(QStringLiteral(
            "Say \u201Cuse my words\u201D right after a dictation, in the same app.")));
        co_return;
    }
    // Both values are copied before the wait below, during which the members may change. The
    // `before` value of the insertion being taken out is handed on to the one that takes its
    // place.
    const QString spoken = m_lastRecord->transcript;
    const std::optional<QString> before = m_lastInsertion->before;

    // With nothing to put around it, a refusal is shown in the inserter's own words.
    auto takingOut = takeOutLastInsertion({}, {});
    if (!co_await takingOut)
        co_return;

    const QString text = PlainProse::tidy(spoken);
    // The record gets the original transcript, not the command that was just spoken.
    DictationRecord record = recordSoFar(DictationMode::dictate, spoken, transcribeSeconds);
    record.output = text;
    record.note = QStringLiteral("Put back your exact words.");

    // insert receives only the record and a flag as arguments, so the plan and the `before` value
    // have to be in these members before the call.
    m_pendingPlan = InsertionPlan::pasting(text);
    m_pendingBefore = before;
    co_await insert(std::move(record), false);
}

// Sends Ctrl+Z for a caller that is about to insert a replacement. m_lastInsertion must be set, as
// it is read without a check. False means the caller just returns: either the error is already
// showing or the controller is gone. The two texts go around a refusal, giving for example
// "Couldn't make that edit: ", the reason, then " Your text is unchanged."
QCoro::Task<bool> DictationController::takeOutLastInsertion(QString refusedBefore,
                                                            QString refusedAfter)
{
    QPointer self(this);
    const UndoOutcome undo = co_await undoIn(m_lastInsertion->app, m_frontmostApp, m_inserter);
    if (!self)
        co_return false;
    if (undo.kind == UndoOutcome::Kind::appSwitched) {
        setState(DictationState::error(switchedBeforeEditNote()));
        co_return false;
    }
    if (undo.kind == UndoOutcome::Kind::refused) {
        setState(DictationState::error(refusedBefore + undo.refusal + refusedAfter));
        co_return false;
    }
    // The empty token keeps the pause from being cut short by a cancel: the old text is already
    // out, and the caller still has to put the new one in.
    co_await Async::sleep(undoPauseSeconds, {}, m_clock);
    // The controller may have been deleted during the pause, so this is tested once more for the
    // caller.
    co_return bool(self);
}

// Applies a spoken instruction to the last dictation. The work that is slow or may fail,
// formatting and finding the destination, is done first, so a failure or cancel there leaves the
// user's text untouched. Only then is the old text taken out and the new plan inserted.
QCoro::Task<> DictationController::editLastInsertion(DictationRecord previous, QString instruction,
                                                     double transcribeSeconds, CancelToken cancel)
{
    QPointer self(this);
    setState(DictationState::formatting(DictationMode::autoDetect));

    // Any mode other than equation is edited as dictation. For an equation the formatter gets only
    // the math, joined by spaces: spans "a=1" and "b=2" become "a=1 b=2". Otherwise it gets the
    // whole previous output.
    const DictationMode mode = previous.mode == DictationMode::equation ? DictationMode::equation
                                                                        : DictationMode::dictate;
    FormatRequest request;
    request.transcript = instruction;
    request.mode = mode;
    request.delimiterStyle = m_settings.delimiterStyle;
    request.editing
        = mode == DictationMode::equation ? previous.spans.join(QLatin1Char(' ')) : previous.output;

    const double started = m_clock->now();
    auto formatting = formatForCommand(request, QStringLiteral("Couldn't make that edit: "),
                                       QStringLiteral(" Your text is unchanged."), cancel);
    const std::optional<FormatResult> formatted = co_await formatting;
    // formatForCommand has already shown the error, so there is nothing left to report.
    if (!formatted)
        co_return;
    const FormatResult &result = *formatted;
    // A fallback comes back as an ordinary result, not as an exception, so it needs its own test;
    // going on would replace the user's text with something that isn't the requested edit.
    if (result.status == FormatResult::Status::fellBack) {
        setState(DictationState::error(QStringLiteral(
            "Couldn't make that edit, so your text is unchanged. Try saying it another way.")));
        co_return;
    }

    const Destination destination = co_await awaitDestination(cancel);
    if (!self)
        throw Cancelled();
    cancel.check();
    const InsertionProfile profile = DestinationProfiles::profile(destination, m_settings);
    const InsertionPlan plan = m_planner.plan(result.segments, mode, profile.method);

    // The last check before the user's text is taken out: after it, nothing may stop the edit
    // from going back in, or an Escape now would leave the field without either text.
    cancel.check();
    // The insertion may have been cleared during the waits above, and both the next lines and
    // takeOutLastInsertion read it unchecked.
    if (!m_lastInsertion) {
        setState(DictationState::error(
            QStringLiteral("Your last dictation changed meanwhile, so nothing was edited.")));
        co_return;
    }
    const std::optional<QString> before = m_lastInsertion->before;
    auto takingOut = takeOutLastInsertion(QStringLiteral("Couldn't make that edit: "),
                                          QStringLiteral(" Your text is unchanged."));
    if (!co_await takingOut)
        co_return;

    DictationRecord record = recordSoFar(mode, instruction, transcribeSeconds);
    record.output = plan.summary;
    record.spans = result.spans;
    record.status = result.status;
    // Measured from before the formatter was called, so it also includes the wait for the
    // destination, the undo and its pause.
    record.formatSeconds = m_clock->now() - started;
    record.destination = profile.name;
    record.note = editedNote();

    m_pendingPlan = plan;
    m_pendingEditable = EditableResult::text(result.segments, mode);
    m_pendingBefore = before;
    co_await insert(std::move(record), false);
}

// Runs the formatter with one of three endings: a result, nullopt after the error state was set,
// or Cancelled thrown to the caller. A result that fell back is returned like any other, so
// callers must look at its status.
QCoro::Task<std::optional<FormatResult>>
DictationController::formatForCommand(FormatRequest request, QString failed, QString unchanged,
                                      CancelToken cancel)
{
    QPointer self(this);
    FormatResult result;
    try {
        result = co_await m_formatter->format(request, cancel);
    } catch (const Cancelled &) {
        // Without this clause the catch-all below would show a cancelled command as a failed one.
        throw;
    } catch (...) {
        Logging::warnGivenUp(lcDictation(), "Formatting for the command failed");
        if (self)
            setState(DictationState::error(failed + describeFailure(std::current_exception())
                                           + unchanged));
        co_return std::nullopt;
    }
    // The formatter may return normally although the controller is gone or the command was
    // cancelled meanwhile; both then end the command as Cancelled.
    if (!self)
        throw Cancelled();
    cancel.check();
    co_return result;
}

// Speaks the selected text if there is any, else the last result, preferring its LaTeX to the
// record's output. A selection of only whitespace counts as none.
QCoro::Task<> DictationController::readBack(QString transcript, double transcribeSeconds,
                                            CancelToken cancel)
{
    QPointer self(this);
    std::optional<QString> text;
    if (m_destinationLookup) {
        const Destination destination = co_await Async::wait(*m_destinationLookup, cancel);
        if (!self)
            throw Cancelled();
        if (destination.selectedText && !Text::isBlank(*destination.selectedText))
            text = Text::trimmed(*destination.selectedText);
    }
    if (!text) {
        if (m_lastResultLatex)
            text = m_lastResultLatex;
        else if (m_lastRecord)
            text = m_lastRecord->output;
    }

    // Stays in place unless a branch below replaces it, so an empty last result gets the same note
    // as no result.
    QString note = nothingToReadNote();
    const std::optional<QString> voiceMissing
        = m_speaker ? m_speaker->missingVoice() : std::nullopt;
    if (text && !text->isEmpty() && voiceMissing) {
        // Saying it is read back would leave the user waiting for silence.
        note = *voiceMissing;
    } else if (text && !text->isEmpty()) {
        const MathSpeech speech(KaTeXEngine::shared());
        // A dollar sign is looked for first, because text with marked math may also hold LaTeX
        // characters. "The area is $x^2$" is read as text despite its caret, a bare "x^2" as one
        // expression, and "hello" as text.
        QString words;
        if (text->contains(QLatin1Char('$')))
            words = speech.wordsForText(*text);
        else if (looksLikeLatex(*text))
            words = speech.words(*text);
        else
            words = speech.wordsForText(*text);
        if (m_speaker)
            m_speaker->speak(words);
        note = QStringLiteral("Reading it back. Press the key to stop.");
    }

    // A command that inserts nothing shows its outcome as the result.
    DictationRecord record = recordSoFar(DictationMode::dictate, transcript, transcribeSeconds);
    record.note = note;
    setState(DictationState::result(std::move(record)));
}

// Rewrites text selected in the application. Unlike an edit of the last dictation, no Ctrl+Z and
// no pause come first, so until insert is called every early exit leaves the selection as it was.
QCoro::Task<> DictationController::rewriteSelection(QString selected, QString instruction,
                                                    double transcribeSeconds, CancelToken cancel)
{
    QPointer self(this);
    setState(DictationState::formatting(DictationMode::autoDetect));

    FormatRequest request;
    request.transcript = instruction;
    request.mode = DictationMode::dictate;
    request.delimiterStyle = m_settings.delimiterStyle;
    request.notationNotes = m_settings.formatterNotes();
    request.editing = selected;

    const double started = m_clock->now();
    auto formatting = formatForCommand(request, QStringLiteral("Couldn't rewrite the selection: "),
                                       QStringLiteral(" It is unchanged."), cancel);
    const std::optional<FormatResult> formatted = co_await formatting;
    if (!formatted)
        co_return;
    const FormatResult &result = *formatted;

    const Destination destination = co_await awaitDestination(cancel);
    if (!self)
        throw Cancelled();
    cancel.check();
    const InsertionProfile profile = DestinationProfiles::profile(destination, m_settings);
    const InsertionPlan plan
        = m_planner.plan(result.segments, DictationMode::dictate, profile.method);

    // Comes before the status: an answer that gives the selection back is "unchanged" even when
    // the formatter fell back to it.
    if (Text::trimmed(plan.summary) == Text::trimmed(selected)) {
        // Both sides were trimmed, so an answer that differs only in surrounding whitespace, such
        // as "2+2" for "2+2 ", also counts as unchanged and isn't inserted.
        setState(DictationState::error(
            Tessel::name
            + QStringLiteral(" rewrites and formats text but never solves or simplifies math, so "
                             "the selection is unchanged.")));
        co_return;
    }
    if (result.status == FormatResult::Status::fellBack) {
        setState(DictationState::error(QStringLiteral(
            "Couldn't rewrite the selection, so it is unchanged. Try saying it another way.")));
        co_return;
    }

    DictationRecord record = recordSoFar(DictationMode::dictate, instruction, transcribeSeconds);
    record.output = plan.summary;
    record.spans = result.spans;
    record.status = result.status;
    record.formatSeconds = m_clock->now() - started;
    record.destination = profile.name;
    record.note = QStringLiteral("Rewrote the selected text.");

    m_pendingPlan = plan;
    target(destination);
    co_await insert(std::move(record), false);
}

// Applies a spoken instruction to the text in the open result editor; nothing is inserted into an
// application. It calls the formatter directly instead of through formatForCommand because
// failures belong in the editor, not in an error state.
QCoro::Task<> DictationController::editInCard(ResultEditing *editor, QString instruction,
                                              CancelToken cancel)
{
    QPointer self(this);
    setState(DictationState::formatting(DictationMode::autoDetect));

    const QString editorText = editor->editorText();
    const EditableResult::Parsed parsed = EditableResult::parse(editorText);
    FormatRequest request;
    request.transcript = instruction;
    request.mode = parsed.mode;
    // Fixed to dollar signs here, whatever delimiter style the settings hold for inserted text.
    request.delimiterStyle = DelimiterStyle::dollar;
    request.notationNotes = m_settings.formatterNotes();
    // An equation is sent as its math segments alone, joined by spaces, so other segments are
    // dropped. In the other modes the formatter sees the editor's text exactly as it stands.
    if (parsed.mode == DictationMode::equation) {
        QStringList latex;
        for (const Segment &segment : parsed.segments)
            if (segment.isMath())
                latex.append(segment.value);
        request.editing = latex.join(QLatin1Char(' '));
    } else {
        request.editing = editorText;
    }
    request.dictationID = JsonCoding::uuidText(m_recordingID);

    // When the try block is left without Cancelled, either `edited` is set or `failure` holds a
    // message, and the editor is told accordingly.
    std::optional<QString> edited;
    QString failure;
    try {
        const FormatResult result = co_await m_formatter->format(request, cancel);
        if (!self)
            throw Cancelled();
        cancel.check();
        if (result.status == FormatResult::Status::fellBack)
            failure = QStringLiteral(
                "Couldn't make that change. Try saying it another way, or type it.");
        else
            edited = EditableResult::text(result.segments, parsed.mode);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        if (!self)
            throw Cancelled();
        Logging::warnGivenUp(lcDictation(), "The spoken change to the result failed");
        failure = QStringLiteral("Couldn't make that change: ")
            + describeFailure(std::current_exception());
    }

    // The editor may have closed while the formatter worked; its owner clears `resultEditor`
    // first, so a pointer that is no longer the open editor must not be touched.
    if (resultEditor == editor) {
        if (edited)
            editor->voiceEdited(*edited);
        else
            editor->voiceEditFailed(failure);
    }
    // Reached after success and failure alike, and also when the editor has closed; only Cancelled
    // leaves the method without it.
    setState(DictationState::idle());
}

bool DictationController::lastResultIsEditable() const
{
    return m_lastInsertion && m_lastEditable;
}

// Tells whether one Ctrl+Z would now remove the last result. It has its own time window, apart
// from the one for voice commands, and asks which app is in front at this moment instead of
// relying on m_targetApp. The first test protects the reads of m_lastInsertion after it.
bool DictationController::canReplaceLastInPlace() const
{
    // Where Ctrl+Z cannot be sent (a terminal), the edit can only be inserted afresh.
    return m_lastInsertion && m_clock->now() - m_lastInsertion->at <= m_limits.cardEditWindowSeconds
        && isOnePaste(m_lastInsertion->plan)
        && m_frontmostApp->frontmostBundleIdentifier() == m_lastInsertion->app
        && m_inserter->canUndoLast();
}

// Inserts the text from the result editor, in place of the last result if that can still be undone
// and as a new insertion otherwise. It does nothing unless the state is free, and moves to
// inserting before its first wait.
QCoro::Task<> DictationController::replaceLastResult(QString with)
{
    if (!m_state.isFree())
        co_return;
    QPointer self(this);
    setState(DictationState::inserting());

    // Only a first answer, taken before the lookup. It is set back to false below if no Ctrl+Z
    // goes out, so by the end it says whether the old text was really replaced, and the note
    // depends on it.
    bool inPlace = canReplaceLastInPlace();
    if (m_lastInsertion)
        m_targetApp = m_lastInsertion->app;
    else if (m_lastRecord && m_lastRecord->appBundleIdentifier)
        m_targetApp = m_lastRecord->appBundleIdentifier;
    else
        m_targetApp = m_frontmostApp->frontmostBundleIdentifier();
    // A copy for the record, as m_targetApp may change during the waits that follow.
    const std::optional<QString> app = m_targetApp;

    // Captures the provider and not the controller, so the lookup in the pool can finish even if
    // the controller is deleted meanwhile.
    const auto lookUp = [provider = m_frontmostApp] { return provider->destination(); };
    const Destination destination
        = co_await Async::run(Async::pool(QStringLiteral("destination")), lookUp);
    if (!self)
        co_return;
    const InsertionProfile profile = DestinationProfiles::profile(destination, m_settings);
    const EditableResult::Parsed parsed = EditableResult::parse(with);
    const InsertionPlan plan = m_planner.plan(parsed.segments, parsed.mode, profile.method);
    target(destination);

    // m_lastInsertion is tested again because the lookup was awaited since the first answer.
    if (inPlace && m_lastInsertion) {
        const std::optional<QString> before = m_lastInsertion->before;
        const UndoOutcome undo = co_await undoIn(m_lastInsertion->app, m_frontmostApp, m_inserter);
        if (!self)
            co_return;
        if (undo.kind == UndoOutcome::Kind::refused) {
            // The edit is the user's own work: it must not be lost with the refusal.
            copyResult(plan.summary);
            setState(DictationState::error(
                undo.refusal
                + QStringLiteral(" Your edit wasn't inserted; it's on the clipboard.")));
            co_return;
        }
        if (undo.kind == UndoOutcome::Kind::sent) {
            co_await Async::sleep(undoPauseSeconds, {}, m_clock);
            if (!self)
                co_return;
            // Handed on only when the old text was taken out; a fresh insertion doesn't inherit
            // the value.
            m_pendingBefore = before;
        } else {
            // Switched away during the lookup: nothing was taken out, and the insertion, which
            // still expects the last result's application, leaves the edit on the clipboard.
            inPlace = false;
        }
    } else {
        inPlace = false;
    }

    DictationRecord record;
    record.id = QUuid::createUuid();
    record.date = m_clock->date();
    record.mode = parsed.mode;
    record.appBundleIdentifier = app;
    // The edit was not spoken, so the record keeps the words of the last dictation, or stays empty
    // when there is none.
    record.transcript = m_lastRecord ? m_lastRecord->transcript : QString();
    record.output = plan.summary;
    // Only math goes into the spans: a text segment, the math "x" and another text segment leave
    // just "x".
    for (const Segment &segment : parsed.segments)
        if (segment.isMath())
            record.spans.append(segment.value);
    record.destination = profile.name;
    record.note = inPlace ? QStringLiteral("Replaced with your edit.")
                          : QStringLiteral("Inserted your edit.");

    m_pendingPlan = plan;
    // Keeps the user's text as typed, where editLastInsertion rebuilds it from the formatter's
    // segments.
    m_pendingEditable = with;
    m_pendingKeepsCase = true;
    m_releasedAt = m_clock->now();
    co_await insert(std::move(record), false);
}

// Does nothing when no text is waiting to be placed, so a repeated call can't dismiss a later
// state. The waiting text is cleared before dismiss runs.
void DictationController::placementDone()
{
    if (!m_toPlace)
        return;
    setToPlace(std::nullopt);
    dismiss();
}

void DictationController::previewState(DictationState state)
{
    setState(std::move(state));
}
