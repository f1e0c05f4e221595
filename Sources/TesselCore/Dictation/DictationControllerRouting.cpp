/*
 * Recognises a finished recording and hands its words to the first route that takes them. process
 * awaits the recogniser, then routeTranscript tries the routes in a fixed order. A router
 * answering true ends the routing, and it does so too when the controller was destroyed during its
 * wait, so callers touch no members after a true. What a route throws travels up to process, which
 * turns it into a state or drops it. Routes that insert text here first fill the pending members,
 * as insert is passed only the record and a flag.
 */
#include "Dictation/DictationController.h"

#include "Dictation/VoiceCommand.h"
#include "Formatting/DictionarySpelling.h"
#include "Formatting/SnippetMatching.h"
#include "Speech/AudioFormat.h"
#include "Speech/IncrementalTranscription.h"
#include "Speech/Transcriber.h"
#include "Speech/TranscriptNoise.h"
#include "Tessel.h"

#include <QPointer>

// Processing a recording from the speech check to command routing: the transcript goes to the
// open result editor, a refusal, a selection rewrite, a spoken command or a snippet, and
// everything else on to formatting.

namespace {

const QString &noSpeechMessage()
{
    static const QString text = QStringLiteral("No speech heard, so nothing was typed. If you "
                                               "were talking, check the microphone in Settings.");
    return text;
}

// The transcript and when it came: the recogniser's own time leaves out what the controller did
// meanwhile.
QCoro::Task<std::pair<QString, double>> stamped(QCoro::Task<QString> recognising,
                                                std::shared_ptr<Clock> clock)
{
    QString transcript = co_await recognising;
    co_return std::pair(std::move(transcript), clock->now());
}

} // namespace

// Reached from two places: samples judged silent before recognition, and a transcript judged noise
// after it. While the host is testing the key the outcome is idle, with no message.
void DictationController::heardNothing()
{
    if (m_host->testingKey())
        setState(DictationState::idle());
    else
        setState(DictationState::error(noSpeechMessage()));
}

// Failures of every later step end here: a cancellation returns without touching the state,
// anything else becomes the error state. The samples are moved into the recogniser, so they can't
// be read once recognition has begun.
QCoro::Task<> DictationController::process(std::vector<float> samples, DictationMode mode,
                                           std::shared_ptr<IncrementalTranscription> pieces,
                                           CancelToken cancel)
{
    QPointer<DictationController> self(this);
    // Otherwise a note about lost speech from an earlier recording would still stand for this one.
    m_lostSpeechNote.reset();
    // The recognised words, put on the clipboard when a later step fails.
    std::optional<QString> heard;
    std::exception_ptr failure;
    try {
        const SpeechPresence presence = AudioFormat::presence(samples);
        if (presence == SpeechPresence::silent) {
            // Recognition in pieces may already be running beside the recording, so it has to be
            // stopped; the whole-recording recogniser has not been started yet.
            if (pieces)
                pieces->cancel();
            heardNothing();
            co_return;
        }

        const double started = m_clock->now();
        // The owner may swap the recogniser meanwhile; this one finishes the job.
        const std::shared_ptr<Transcriber> recogniser = m_transcriber;
        // A QCoro task runs from the moment it is called, so recognition is under way before the
        // await below. Just one branch is evaluated, so the samples are moved once.
        QCoro::Task<std::pair<QString, double>> recognising
            = stamped(pieces ? pieces->finish(std::move(samples), cancel)
                             : recogniser->transcribe(std::move(samples), cancel),
                      m_clock);
        // Asked again before inserting; what is said for a password field must never reach the
        // formatter, the history or the samples. Asked while the speech is recognised: the
        // focused application answers over accessibility, in milliseconds.
        const bool forPasswordField = m_host->passwordFieldFocused();
        auto [transcript, recognisedAt] = co_await recognising;
        // The controller may be gone after the wait, and the lines below read its members.
        if (!self)
            co_return;
        if (pieces && pieces->lostPieces() > 0)
            m_lostSpeechNote = QStringLiteral("Part of this dictation couldn't be recognized.");
        // Started at 10.0, recognised at 11.2 and resumed here at 11.5, this gives 1.2 seconds,
        // not 1.5.
        const double transcribeSeconds = recognisedAt - started;
        cancel.check();

        // Spelling is corrected before the noise check and the routing, so commands and snippets
        // are matched against the corrected words.
        transcript = DictionarySpelling::apply(transcript, m_settings.dictionaryWords);
        if (TranscriptNoise::isNoise(transcript, presence)) {
            heardNothing();
            co_return;
        }
        // Set only once there are words worth keeping: a failure during recognition leaves it
        // empty, and nothing is copied.
        heard = transcript;
        co_await routeTranscript(transcript, mode, forPasswordField, transcribeSeconds, cancel);
        co_return;
    } catch (const Cancelled &) {
        co_return;
    } catch (...) {
        // Carried out of the handler so that the checks below decide whether it is reported at
        // all.
        failure = std::current_exception();
    }
    // A failure of work that was being cancelled ends as silently as the cancellation.
    if (!self || cancel.isCancelled())
        co_return;
    // Once recognised, the user's words survive a failure on the clipboard.
    if (heard && !heard->isEmpty())
        copyResult(*heard);
    setState(DictationState::error(describeFailure(failure)));
}

// The order decides who wins when several routes fit. Words that match a snippet and also mean
// undoLast insert the snippet, since the last-result commands are asked after it; a read-back
// command is asked before snippets and wins over them.
QCoro::Task<> DictationController::routeTranscript(QString transcript, DictationMode mode,
                                                   bool forPasswordField, double transcribeSeconds,
                                                   CancelToken cancel)
{
    // Comes before all other routes, so the words are neither taken as a command or snippet nor
    // sent to the formatter.
    if (forPasswordField) {
        emit routedTo(QStringLiteral("password"));
        // Early formatting may have started from the words; its answer is not wanted.
        if (m_speculation) {
            m_speculation->cancel();
            m_speculation.reset();
        }
        DictationRecord record = recordSoFar(DictationMode::dictate, transcript, transcribeSeconds);
        record.output = transcript;
        // The plan and the secure flag must both be in place before insert runs.
        m_pendingPlan = InsertionPlan::pasting(transcript);
        m_pendingSecure = true;
        co_await insert(record, false);
        co_return;
    }

    if (resultEditor && resultEditor->takesDictation()) {
        emit routedTo(QStringLiteral("editor"));
        co_await editInCard(resultEditor, transcript, cancel);
        co_return;
    }

    // In equation mode both command routers are skipped, so words that sound like a command stay
    // part of the equation. Snippets are still matched.
    const bool commandsHeard = mode != DictationMode::equation;
    if (commandsHeard) {
        const bool taken = co_await routedToSelection(transcript, transcribeSeconds, cancel);
        if (taken)
            co_return;
    }

    if (const std::optional<Snippet> snippet
        = SnippetMatching::matching(transcript, m_settings.snippets)) {
        emit routedTo(QStringLiteral("snippet"));
        co_await insertSnippet(*snippet, transcript, mode, transcribeSeconds, cancel);
        co_return;
    }

    if (commandsHeard) {
        const bool taken = co_await routedToLastResult(transcript, transcribeSeconds, cancel);
        if (taken)
            co_return;
    }

    emit routedTo(QStringLiteral("dictation"));
    co_await processTranscript(transcript, mode, transcribeSeconds, cancel);
}

// Answers false when the words are no command for the selection, and routing goes on. A solve
// request with nothing selected is not refused: it falls through the later tests and may end up
// dictated.
QCoro::Task<bool> DictationController::routedToSelection(QString transcript,
                                                         double transcribeSeconds,
                                                         CancelToken cancel)
{
    QPointer<DictationController> self(this);
    if (VoiceCommand::isSolveRequest(transcript) && m_destinationLookup) {
        // The look-up was begun beside the recording and may still be running.
        const Destination destination = co_await Async::wait(*m_destinationLookup, cancel);
        if (!self)
            co_return true;
        if (destination.selectedText) {
            emit routedTo(QStringLiteral("solveRefused"));
            setState(DictationState::error(
                Tessel::name
                + QStringLiteral(" writes and formats math but never solves it, so your "
                                 "selection is unchanged.")));
            co_return true;
        }
        if (refusedUnreadSelection(destination))
            co_return true;
    }
    if (VoiceCommand::isSelectionCommand(transcript) && m_destinationLookup) {
        const Destination destination = co_await Async::wait(*m_destinationLookup, cancel);
        if (!self)
            co_return true;
        if (destination.selectedText) {
            emit routedTo(QStringLiteral("selection"));
            co_await rewriteSelection(*destination.selectedText, transcript, transcribeSeconds,
                                      cancel);
            co_return true;
        }
        if (refusedUnreadSelection(destination))
            co_return true;
    }
    // Needs no selection, so it works even when no destination look-up exists.
    if (VoiceCommand::from(transcript) == VoiceCommand::readBack) {
        emit routedTo(QStringLiteral("readBack"));
        co_await readBack(transcript, transcribeSeconds, cancel);
        co_return true;
    }
    co_return false;
}

// True means the error state is set and the caller must treat the words as taken. A selection
// known to be absent gives false.
bool DictationController::refusedUnreadSelection(const Destination &destination)
{
    // The command's words would be typed over whatever is selected there.
    if (!destination.selectionUnreadable)
        return false;
    emit routedTo(QStringLiteral("selectionUnread"));
    setState(DictationState::error(unreadSelectionNote()));
    return true;
}

QString DictationController::unreadSelectionNote()
{
    return Tessel::name
        + QStringLiteral(" can't read the selection here, so nothing was typed and your text is "
                         "unchanged.");
}

// The time limit for edit-last is inclusive: with a window of 60 seconds, a result inserted at 100
// can still be edited at 160, but at 161 the words are dictated.
QCoro::Task<bool> DictationController::routedToLastResult(QString transcript,
                                                          double transcribeSeconds,
                                                          CancelToken cancel)
{
    // Empty when no command was heard; an empty optional equals none of the values below, so the
    // answer is then false.
    const std::optional<VoiceCommand> command = VoiceCommand::from(transcript);
    if (command == VoiceCommand::useMyWords) {
        emit routedTo(QStringLiteral("useMyWords"));
        co_await putBackSpokenWords(transcribeSeconds, transcript, cancel);
        co_return true;
    }
    if (command == VoiceCommand::undoLast) {
        emit routedTo(QStringLiteral("undoLast"));
        co_await undoLastInsertion(transcript, transcribeSeconds, cancel);
        co_return true;
    }
    // Edit-last only applies to a recent result with mathematics in the same application;
    // otherwise the words are dictated.
    if (command == VoiceCommand::editLast && m_lastInsertion && m_lastInsertion->app == m_targetApp
        && m_clock->now() - m_lastInsertion->at <= m_limits.undoWindowSeconds && m_lastRecord
        && !m_lastRecord->spans.isEmpty()) {
        const QList<InsertionStep> &steps = m_lastInsertion->plan.steps;
        // Only a plan of exactly one paste is edited. Two steps, or a single step of another kind,
        // lead to the refusal, which also counts as taken so the command isn't typed.
        if (steps.size() == 1 && steps.front().kind() == InsertionStep::Kind::paste) {
            emit routedTo(QStringLiteral("editLast"));
            co_await editLastInsertion(*m_lastRecord, transcript, transcribeSeconds, cancel);
        } else {
            emit routedTo(QStringLiteral("editRefused"));
            setState(DictationState::error(
                QStringLiteral("Voice edits can't change a typed Google Docs equation "
                               "yet. Press Ctrl+Z and say it again.")));
        }
        co_return true;
    }
    co_return false;
}

QCoro::Task<> DictationController::insertSnippet(Snippet snippet, QString transcript,
                                                 DictationMode mode, double transcribeSeconds,
                                                 CancelToken cancel)
{
    Q_UNUSED(mode); // a snippet is typed as it stands, whatever the key
    QPointer<DictationController> self(this);
    DictationRecord record = recordSoFar(DictationMode::dictate, transcript, transcribeSeconds);
    // The record keeps both sides: the transcript as spoken and the snippet's text as output. No
    // formatter runs, hence the zero formatting time.
    record.output = snippet.text;
    record.status = FormatResult::Status::ok;
    record.formatSeconds = 0;

    m_pendingPlan = InsertionPlan::pasting(snippet.text);
    const Destination destination = co_await awaitDestination(cancel);
    if (!self)
        co_return;
    // Throws if the work was cancelled during the wait, so nothing is inserted; process catches
    // it.
    cancel.check();
    target(destination);
    m_pendingKeepsCase = true;
    co_await insert(record, false);
}
