/*
 * Carries a transcript to the point of insertion. processTranscript gets a result from instant
 * prose or formatTranscript, shapes it for the destination once that is known, leaves the plan in
 * the pending members, then waits for confirmation or inserts. While the recording still runs,
 * speculate may format the words so far in a detached task; formatTranscript joins that task when
 * words and mode match, and otherwise asks afresh. A formatting failure keeps the words, which go
 * in tidied with a note giving the reason. Cancelling the run is kept apart from failing: it ends
 * the run instead of producing plain text.
 */
#include "Dictation/DictationController.h"

#include "Dictation/VoiceCommand.h"
#include "Formatting/AnswerInterpretation.h"
#include "Formatting/Formatter.h"
#include "Formatting/FormattingSetup.h"
#include "Formatting/PlainProse.h"
#include "Formatting/ProseLayout.h"
#include "Formatting/SnippetMatching.h"
#include "Insertion/DestinationProfiles.h"
#include "Insertion/EditableResult.h"
#include "LLM/LLMError.h"
#include "Speech/IncrementalTranscription.h"
#include "Store/CorrectionStore.h"
#include "Support/Deadline.h"
#include "Support/Error.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QPromise>
#include <algorithm>

// Processing a recording, second half: formatting (or instant prose), styling, the plan and the
// record; speculative formatting, the format request and the formatting deadline.

namespace {

// Starts with a comma because it completes a clause. It does not fit after a message that already
// ends in a full stop.
const QString plainTextEnding = QStringLiteral(", so this was inserted as plain text.");

// A result made without the formatter: the text as one prose segment.
FormatResult plainResult(const QString &text, FormatResult::Status status)
{
    // The resolved mode is dictate, so under autoDetect such a result is handled as prose. An
    // explicitly chosen mode still wins, since processTranscript reads resolvedMode only for
    // autoDetect.
    FormatResult result;
    result.text = text;
    result.segments = {Segment::text(text)};
    result.status = status;
    result.resolvedMode = DictationMode::dictate;
    return result;
}

// A paste whose four delimiters are empty: the text goes in exactly as written.
bool hasNoDelimiters(const InsertionMethod &method)
{
    const auto *paste = method.as<InsertionMethod::Paste>();
    // Methods other than a paste have no delimiters to compare and count as false.
    if (!paste)
        return false;
    const Delimiters &d = paste->delimiters;
    return d.inlineOpen.isEmpty() && d.inlineClose.isEmpty() && d.displayOpen.isEmpty()
        && d.displayClose.isEmpty();
}

// The speculation's formatting, started at once; its result or failure lands in the promise.
QCoro::Task<> runSpeculation(QPromise<FormatResult> promise, std::shared_ptr<Formatter> formatter,
                             FormatRequest request, CancelToken token)
{
    promise.start();
    try {
        promise.addResult(co_await formatter->format(std::move(request), token));
    } catch (...) {
        // Nothing awaits the detached coroutine, so every exception, cancellation included, has to
        // travel through the promise to whoever waits on the future.
        promise.setException(std::current_exception());
    }
    // Needed after a result and after an exception alike: a waiter is released only once the
    // future is finished.
    promise.finish();
}

// Dictated prose without any mathematics, laid out as the destination (name) in the
// application (id) takes it.
void styleProse(FormatResult &result, DictationMode resolved,
                const std::optional<QString> &destination, const std::optional<QString> &app,
                const TesselSettings &settings)
{
    // The flag and the segments are both consulted, and a sign of mathematics in either one leaves
    // the text unstyled.
    const bool anyMath = std::any_of(result.segments.cbegin(), result.segments.cend(),
                                     [](const Segment &segment) { return segment.isMath(); });
    if (resolved == DictationMode::dictate && !result.hasMath && !anyMath) {
        const QString styled = ProseLayout::styled(result.text, destination, app, settings);
        // Text and segments change together: the plan is built from the segments, while the text
        // is what is remembered as the last result. Unchanged text keeps its original segments.
        if (styled != result.text) {
            result.text = styled;
            result.segments = {Segment::text(styled)};
        }
    }
}

// How the result goes in by the destination's method.
InsertionPlan planInsertion(const FormatResult &result, DictationMode resolved,
                            const InsertionMethod &method, InsertionPlanner planner,
                            const TesselSettings &settings)
{
    // A fallback is pasted exactly as written, whatever the destination takes.
    if (result.status == FormatResult::Status::fellBack)
        return InsertionPlan::pasting(result.text);
    // The planner was passed by value, so choosing the grammar here does not alter the
    // controller's own planner.
    planner.docs.grammar = settings.fastGoogleDocsTyping ? DocsEquationGrammar::googleDocsFast()
                                                         : DocsEquationGrammar::googleDocsDefault();
    return planner.plan(result.segments, resolved, method);
}

} // namespace

// The later steps depend on their order. Styling may replace the segments, the plan is made from
// the styled segments, and the record takes its output and note from the plan. The pending members
// are filled before confirmation or insertion, because those are handed only the record, which
// holds no more than the plan's summary.
QCoro::Task<> DictationController::processTranscript(QString transcript, DictationMode mode,
                                                     double transcribeSeconds, CancelToken cancel)
{
    // Known before the state is announced, so that what follows it can keep the words.
    const double formatStart = m_clock->now();
    m_formatting = Formatting {transcript, mode, transcribeSeconds, formatStart};
    setState(DictationState::formatting(mode));

    FormatResult result;
    std::optional<QString> fallbackNote;
    std::optional<QString> instant;
    if (mode == DictationMode::autoDetect && m_settings.instantPlainProse
        && m_settings.language == QLatin1String("en"))
        instant = PlainProse::text(transcript, m_settings.cleanUpSentences);
    // Without a value the words go to the formatter. That covers an explicit mode, a language
    // other than English, the setting being off, and words PlainProse declines.
    if (instant) {
        result = plainResult(*instant, FormatResult::Status::ok);
    } else {
        // Carries the exception out of the handler, so that the fallback is built after the try
        // block has ended.
        std::exception_ptr failure;
        try {
            result = co_await formatTranscript(transcript, mode, cancel);
        } catch (const Cancelled &) {
            // Must come before the general handler, which would turn a cancelled dictation into a
            // plain text insertion.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // An ordinary error can surface just as the run is cancelled; without this check its
            // words would still be prepared for insertion.
            cancel.check();
            result = plainResult(PlainProse::tidy(transcript), FormatResult::Status::fellBack);
            fallbackNote = unavailableNote(failure);
        } else if (result.status == FormatResult::Status::fellBack) {
            // The formatter gave up on the model's answers: the words go in as a failure's do.
            fallbackNote = fellBackNote(result.problem);
            result = plainResult(PlainProse::tidy(transcript), FormatResult::Status::fellBack);
        }
    }
    // Taken before the wait for the destination, so a slow lookup is not counted as formatting
    // time.
    const double formatSeconds = m_clock->now() - formatStart;
    cancel.check();

    const Destination destination = co_await awaitDestination(cancel);
    const InsertionProfile profile = DestinationProfiles::profile(destination, m_settings);
    // A fallback under autoDetect resolves to dictate, but one in equation mode stays an equation
    // and can therefore still wait for confirmation.
    const DictationMode resolved = mode == DictationMode::autoDetect ? result.resolvedMode : mode;

    styleProse(result, resolved, profile.name, m_targetApp, m_settings);
    const InsertionPlan plan
        = planInsertion(result, resolved, profile.method, m_planner, m_settings);

    DictationRecord record = recordSoFar(resolved, transcript, transcribeSeconds);
    record.output = plan.summary;
    record.spans = result.spans;
    record.status = result.status;
    record.formatSeconds = formatSeconds;
    record.destination = profile.name;
    // One note is kept, in order of precedence: the plan's, then the reason for the fallback, then
    // the lost speech note.
    record.note = plan.note ? plan.note : fallbackNote ? fallbackNote : m_lostSpeechNote;

    m_pendingPlan = plan;
    m_lastResultLatex = result.text;
    // A fallback is pasted exactly as written, so its editable form is that same text. Other
    // results are rebuilt from their segments.
    m_pendingEditable = result.status == FormatResult::Status::fellBack
        ? result.text
        : EditableResult::text(result.segments, resolved);
    target(destination);

    if (resolved == DictationMode::equation) {
        m_pendingKeepsCase = true;
        // With copyOnly set the equation goes straight to insert, even if confirmation is switched
        // on.
        if (m_settings.confirmBeforePasteEquation && !m_settings.copyOnly) {
            waitForConfirmation(std::move(record));
            co_return;
        }
    } else {
        const bool mathFirst = !result.segments.isEmpty() && result.segments.first().isMath();
        if (mathFirst || hasNoDelimiters(profile.method))
            m_pendingKeepsCase = true;
    }
    co_await insert(std::move(record), false);
}

// Ends with a destination in every case but cancellation of this run. When the lookup is absent,
// broken or itself cancelled, the result holds just the target application's identifier.
QCoro::Task<Destination> DictationController::awaitDestination(CancelToken cancel)
{
    if (m_destinationLookup) {
        // A local copy of the future, as the member may be reset or replaced while this coroutine
        // is suspended.
        const QFuture<Destination> lookup = *m_destinationLookup;
        try {
            co_return co_await Async::wait(lookup, cancel);
        } catch (const Cancelled &) {
            // Cancelled can also come from the lookup itself. It is passed on only if this run's
            // token was cancelled; otherwise the fallback below applies.
            if (cancel.isCancelled())
                throw;
        } catch (...) {
            // A lookup that broke tells no more than a lookup that never ran.
            Logging::warnGivenUp(lcDictation(), "The focused field could not be looked up");
        }
        cancel.check();
    }
    Destination destination;
    destination.bundleIdentifier = m_targetApp;
    co_return destination;
}

QCoro::Task<FormatResult>
DictationController::formatTranscript(QString transcript, DictationMode mode, CancelToken cancel)
{
    // The limit runs from here even when a speculation is joined, so time the speculation has
    // already spent is not deducted.
    const double seconds = formattingDeadline(transcript);
    std::function<QCoro::Task<FormatResult>(CancelToken)> operation;
    if (m_speculation && m_speculation->transcript == transcript && m_speculation->mode == mode) {
        // The speculation is not a child of this task: ending the wait must stop it too.
        operation = [task = m_speculation->task, source = m_speculation->source](
                        CancelToken token) -> QCoro::Task<FormatResult> {
            // Kept in a local so that the registration lasts as long as the wait on the next line.
            const CancelRegistration link = token.onCancel([source]() mutable { source.cancel(); });
            co_return co_await Async::wait(task, token);
        };
    } else {
        // The words or the mode differ, so the early work is of no use and is stopped before a
        // fresh request goes out.
        if (m_speculation)
            m_speculation->cancel();
        operation = [formatter = m_formatter, request = formatRequest(transcript, mode)](
                        CancelToken token) -> QCoro::Task<FormatResult> {
            co_return co_await formatter->format(request, token);
        };
    }
    FormatResult result = co_await within(seconds, std::move(operation), cancel, m_clock);
    // A result that arrives after cancellation is discarded here.
    cancel.check();
    m_speculation.reset();
    co_return result;
}

double DictationController::formattingDeadline(const QString &transcript) const
{
    if (m_limits.formattingDeadline)
        return *m_limits.formattingDeadline;
    // Eight seconds plus one for every 40 words: 80 words give 2 + 8 = 10 seconds, and an empty
    // transcript gives 8. Runs of spaces do not count as words.
    const qsizetype words = transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    return double(words) / 40.0 + 8.0;
}

void DictationController::speculate(const QString &transcript, DictationMode mode)
{
    // The call is queued to the main thread, so the recording may have ended by the time it runs.
    if (!m_state.isRecording())
        return;
    // A repeat of the same words leaves the running speculation alone instead of starting it over.
    if (m_speculation && m_speculation->transcript == transcript)
        return;
    if (resultEditor && resultEditor->takesDictation())
        return;
    // Mirrors the instant prose condition in processTranscript, which would never ask for this
    // result. The two must change together.
    if (mode == DictationMode::autoDetect && m_settings.instantPlainProse
        && m_settings.language == QLatin1String("en")
        && PlainProse::text(transcript, m_settings.cleanUpSentences))
        return;
    if (VoiceCommand::from(transcript) || VoiceCommand::isSelectionCommand(transcript)
        || VoiceCommand::isSolveRequest(transcript))
        return;
    if (SnippetMatching::matching(transcript, m_settings.snippets))
        return;
    // The task is detached, so overwriting the member would not stop it; it has to be cancelled
    // explicitly first.
    if (m_speculation)
        m_speculation->cancel();

    Speculation speculation;
    speculation.transcript = transcript;
    speculation.mode = mode;
    QPromise<FormatResult> promise;
    // The future must be taken before the promise is moved into the coroutine below.
    speculation.task = promise.future();
    // The formatter and the request are taken now: later changes do not reach this task.
    Async::detach(runSpeculation(std::move(promise), m_formatter, formatRequest(transcript, mode),
                                 speculation.source.token()));
    m_speculation = std::move(speculation);
}

FormatRequest DictationController::formatRequest(const QString &transcript,
                                                 DictationMode mode) const
{
    // Stays empty when learning is off or there is no correction store.
    Corrections relevant;
    if (m_settings.learnFromCorrections && m_corrections)
        relevant = m_corrections->relevant(transcript, 5);
    FormatRequest request {transcript, mode, m_settings.delimiterStyle, m_settings.formatterNotes(),
                           relevant};
    request.dictationID = m_recordingID.toString(QUuid::WithoutBraces).toUpper();
    request.isCleanup
        = m_settings.language == QLatin1String("en") && !PlainProse::mightBeMath(transcript);
    return request;
}

QCoro::Task<FormatResult>
DictationController::within(double seconds,
                            std::function<QCoro::Task<FormatResult>(CancelToken)> operation,
                            CancelToken cancel, std::shared_ptr<Clock> clock)
{
    // Only a missed deadline is translated, into the error kind for which unavailableNote can name
    // the seconds. Other failures and cancellation pass through unchanged.
    try {
        co_return co_await Deadline::within(seconds, std::move(operation), std::move(cancel),
                                            std::move(clock));
    } catch (const Deadline::Missed &) {
        throw LLMError::timedOut(seconds);
    }
}

QString DictationController::unavailableNote(std::exception_ptr failure)
{
    // Rethrowing is how the type behind the pointer is found. A null pointer throws nothing and
    // ends at the general note with "Unknown error."
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const LLMError &error) {
        if (error.kind() == LLMError::Kind::transport)
            return QStringLiteral("Couldn't reach ") + Tessel::name
                + QStringLiteral("'s server, so this was inserted as plain text.");
        // Reached, but too late or to no use.
        if (error.kind() == LLMError::Kind::timedOut)
            return (error.seconds() ? QStringLiteral("The language model didn't answer within %1")
                                          .arg(LLMError::wholeSeconds(*error.seconds()))
                                    : QStringLiteral("The language model took too long to answer"))
                + plainTextEnding;
        if (error.kind() == LLMError::Kind::unusableAnswer)
            return QStringLiteral("The language model's answer could not be used")
                + plainTextEnding;
        // The service's refusal is a sentence of its own; a missing model says what to do.
        if (error.kind() == LLMError::Kind::refused) {
            if (error.code() == QLatin1String("no_model"))
                return FormattingSetup::notFormattedNote();
            return error.message() + QStringLiteral(" This was inserted as plain text.");
        }
    } catch (...) { }
    // Also reached by LLMError kinds not handled above, because their handler ends without
    // returning.
    const QString reason = failure ? errorDescription(failure) : QStringLiteral("Unknown error.");
    return QStringLiteral("Math formatting failed (") + reason + QLatin1Char(')') + plainTextEnding;
}

QString DictationController::fellBackNote(const std::optional<QString> &problem)
{
    // Tested first, so a LaTeX problem gets its own note and not the one for unusable answers. A
    // fallback that names no problem counts as an unusable answer.
    if (problem && AnswerInterpretation::isLatexProblem(*problem))
        return latexInvalidNote();
    if (!problem || AnswerInterpretation::isAnswerProblem(*problem))
        return unavailableNote(
            std::make_exception_ptr(LLMError::unusableAnswer(problem.value_or(QString()))));
    // A long dictation whose pieces failed in other ways: the first failure's words.
    return QStringLiteral("Math formatting failed (") + *problem + QLatin1Char(')')
        + plainTextEnding;
}

QString DictationController::latexInvalidNote()
{
    return QStringLiteral("The LaTeX did not validate, so plain text was inserted.");
}
