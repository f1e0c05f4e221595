#include "Support/ControllerFixture.h"
#include "Support/FakeFailure.h"

#include "Formatting/AnswerInterpretation.h"
#include "Formatting/FormattingSetup.h"
#include "Formatting/PlainProse.h"
#include "LLM/LLMError.h"
#include "Store/CorrectionStore.h"

// Formatting a transcript into a planned result: instant prose, the formatter under its
// deadline, the plain-text fallback, speculative formatting and the record.

namespace {

const QString equationWords = QStringLiteral("x squared plus one");

} // namespace

class DictationControllerFormatting : public ControllerFixture
{
protected:
    DictationControllerFormatting()
    {
        internals().targetApp() = frontmost->bundleIdentifier;
        internals().pressedAt() = clock->now();
    }

    // Runs the second half of processing as the pipeline task, as the first half would.
    void format(const QString &transcript, DictationMode mode, double transcribeSeconds = 0.5)
    {
        internals().work().start([this, transcript, mode, transcribeSeconds](CancelToken token) {
            return internals().processTranscript(transcript, mode, transcribeSeconds, token);
        });
        settle();
    }

    // An equation waits for confirmation, so the finished record shows in the state.
    void confirmEquations()
    {
        changeSettings([&](TesselSettings &s) { s.confirmBeforePasteEquation = true; });
    }
    const DictationRecord *waitingRecord() const
    {
        return controller->state().kind() == DictationState::Kind::confirming
            ? controller->state().record()
            : nullptr;
    }

    // Speculation runs only while recording; the key then goes up.
    void speculateWhileRecording(const QString &early, DictationMode mode)
    {
        controller->previewState(DictationState::recording(mode));
        internals().speculate(early, mode);
        controller->previewState(DictationState::transcribing(mode));
        settle();
    }
};

TEST_F(DictationControllerFormatting, InstantProseSkipsTheFormatter)
{
    const QString words = QStringLiteral("see you at the station tomorrow");
    ASSERT_TRUE(PlainProse::text(words, true));

    format(words, DictationMode::autoDetect);

    EXPECT_EQ(formatter->calls, 0);
    ASSERT_FALSE(stateLog().isEmpty());
    EXPECT_EQ(stateLog().first(), QStringLiteral("formatting(auto)"));
    ASSERT_EQ(inserter->plans.size(), 1);
    EXPECT_EQ(inserter->plans.first().summary, *PlainProse::text(words, true));
    EXPECT_TRUE(workDone());
}

TEST_F(DictationControllerFormatting, ProseGoesToTheFormatterWhenInstantProseDoesNotApply)
{
    const QString words = QStringLiteral("see you at the station tomorrow");
    struct Case
    {
        const char *name;
        DictationMode mode;
        QString language;
        bool instant;
    } cases[] = {
        {"equation key", DictationMode::equation, QStringLiteral("en"), true},
        {"German", DictationMode::autoDetect, QStringLiteral("de"), true},
        {"instant prose off", DictationMode::autoDetect, QStringLiteral("en"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formatter->calls = 0;
        changeSettings([&](TesselSettings &s) { s.language = c.language; });
        changeSettings([&](TesselSettings &s) { s.instantPlainProse = c.instant; });
        format(words, c.mode);
        EXPECT_EQ(formatter->calls, 1);
    }
}

TEST_F(DictationControllerFormatting, DeadlineGrowsWithTheWordsOrIsOverridden)
{
    QStringList words;
    for (int i = 0; i < 79; ++i)
        words.append(QStringLiteral("word"));
    EXPECT_DOUBLE_EQ(internals().formattingDeadline(words.join(QLatin1Char(' '))), 9.975);
    EXPECT_DOUBLE_EQ(internals().formattingDeadline(QStringLiteral("  two   words ")), 8.05);
    EXPECT_DOUBLE_EQ(internals().formattingDeadline(QString()), 8.0);

    rebuild({.formattingDeadline = 3});
    EXPECT_DOUBLE_EQ(internals().formattingDeadline(words.join(QLatin1Char(' '))), 3.0);
}

TEST_F(DictationControllerFormatting, SlowFormatterFallsBackToTheTranscriptWithANote)
{
    confirmEquations();
    formatter->delaySeconds = 60;
    format(equationWords, DictationMode::equation);

    advance(8.09); // four words: 8.1 seconds
    EXPECT_FALSE(waitingRecord());
    advance(0.01);

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, FormatResult::Status::fellBack);
    EXPECT_EQ(record->mode, DictationMode::equation);
    EXPECT_EQ(record->output, PlainProse::tidy(equationWords));
    // Too late is not unreachable: the note says so, with the time the model was given.
    EXPECT_EQ(record->note,
              QStringLiteral("The language model didn't answer within 8 seconds, so "
                             "this was inserted as plain text."));
    EXPECT_DOUBLE_EQ(record->formatSeconds, 8.1);
    EXPECT_EQ(formatter->cancelledCalls, 1);
    EXPECT_EQ(internals().pendingPlan(), InsertionPlan::pasting(record->output));
    EXPECT_EQ(internals().pendingEditable(), record->output);
    // The deadline's timer is gone; only the wait for Return keeps one.
    EXPECT_EQ(clock->pendingTimers(), 1);
}

TEST_F(DictationControllerFormatting, FormatterFailureNoteNamesTheFailure)
{
    confirmEquations();
    struct Case
    {
        std::exception_ptr failure;
        QString note;
    } cases[] = {
        {std::make_exception_ptr(LLMError::transport(QStringLiteral("Connection refused"))),
         QStringLiteral("Couldn't reach Parlo's server, so this was inserted as plain text.")},
        {std::make_exception_ptr(LLMError::emptyResponse(std::nullopt)),
         QStringLiteral("Math formatting failed (")
             + LLMError::emptyResponse(std::nullopt).description()
             + QStringLiteral("), so this was inserted as plain text.")},
        {FakeFailure::make(QStringLiteral("Quota exceeded")),
         QStringLiteral("Math formatting failed (Quota exceeded), so this was inserted as plain "
                        "text.")},
        // The service's refusal is its own sentence; a service without a model says what to do.
        {std::make_exception_ptr(
             LLMError::refused(QStringLiteral("too_busy"), QStringLiteral("The service is busy."))),
         QStringLiteral("The service is busy. This was inserted as plain text.")},
        {std::make_exception_ptr(
             LLMError::refused(QStringLiteral("no_model"), QStringLiteral("No model here."))),
         FormattingSetup::notFormattedNote()},
        // A model behind the service that answered too late, or with nothing usable.
        {std::make_exception_ptr(LLMError::timedOut(30)),
         QStringLiteral("The language model didn't answer within 30 seconds, so this was "
                        "inserted as plain text.")},
        {std::make_exception_ptr(LLMError::timedOut(0.3)),
         QStringLiteral("The language model didn't answer within 1 second, so this was inserted "
                        "as plain text.")},
        {std::make_exception_ptr(LLMError::timedOut(std::nullopt)),
         QStringLiteral("The language model took too long to answer, so this was inserted as "
                        "plain text.")},
        {std::make_exception_ptr(LLMError::unusableAnswer(QStringLiteral("not JSON"))),
         QStringLiteral("The language model's answer could not be used, so this was inserted as "
                        "plain text.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note.toStdString());
        formatter->script.push_back(c.failure);
        format(equationWords, DictationMode::equation);
        const DictationRecord *record = waitingRecord();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, FormatResult::Status::fellBack);
        EXPECT_EQ(record->note, c.note);
        EXPECT_EQ(DictationController::unavailableNote(c.failure), c.note);
    }
}

TEST_F(DictationControllerFormatting, WithinTurnsAMissIntoATimeOutWithTheTimeGiven)
{
    auto slow = [this](CancelToken token) -> QCoro::Task<FormatResult> {
        co_await Async::sleep(5, token, clock);
        co_return FormatResult {};
    };
    auto missed = AsyncTesting::observe(DictationController::within(1, slow, {}, clock));
    advance(1);
    ASSERT_TRUE(missed->ended);
    EXPECT_TRUE(missed->failedWith<LLMError>());
    EXPECT_EQ(missed->failureText(), LLMError::timedOut(1).description());

    auto failing = [](CancelToken) -> QCoro::Task<FormatResult> {
        throw LLMError::emptyResponse(std::nullopt);
        co_return FormatResult {};
    };
    auto own = AsyncTesting::observe(DictationController::within(1, failing, {}, clock));
    settle();
    ASSERT_TRUE(own->ended);
    EXPECT_EQ(own->failureText(), LLMError::emptyResponse(std::nullopt).description());
    EXPECT_EQ(clock->pendingTimers(), 0);
}

// The formatter gave up on the model's answers (its own fallback, not a failure): the tidied
// transcript goes in as after a failure, with a note that names the real reason; the LaTeX
// sentence only where a formula failed KaTeX.
TEST_F(DictationControllerFormatting, AFormatterFallbackIsTidiedAndSaysWhy)
{
    const QString words = QStringLiteral("the value is x squared plus one");
    const QString unusable = QStringLiteral(
        "The language model's answer could not be used, so this was inserted as plain text.");
    struct Case
    {
        const char *name;
        std::optional<QString> problem;
        QString note;
    } cases[] = {
        {"not JSON", AnswerInterpretation::Problem::notJSON, unusable},
        {"no equation", AnswerInterpretation::Problem::noEquation, unusable},
        {"nothing in it", AnswerInterpretation::Problem::noContent, unusable},
        {"a dollar in the text", AnswerInterpretation::Problem::dollarInText(QStringLiteral("$5")),
         unusable},
        {"no problem given", std::nullopt, unusable},
        {"LaTeX",
         AnswerInterpretation::Problem::katex(QStringLiteral("\frac{"),
                                              QStringLiteral("Expected '}'")),
         DictationController::latexInvalidNote()},
        // Pieces of a long dictation that all failed, the first by the network.
        {"a piece's failure", QStringLiteral("Network error: refused"),
         QStringLiteral("Math formatting failed (Network error: refused), so this was inserted "
                        "as plain text.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormatResult fellBack = FakeFormatter::prose(words);
        fellBack.status = FormatResult::Status::fellBack;
        fellBack.problem = c.problem;
        formatter->script.push_back(fellBack);
        inserter->plans.clear();

        format(words, DictationMode::dictate);

        ASSERT_EQ(inserter->plans.size(), 1);
        EXPECT_EQ(inserter->plans.last().steps,
                  InsertionPlan::pasting(PlainProse::tidy(words)).steps);
        const DictationRecords stored = storedRecords();
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_EQ(stored.first().output, PlainProse::tidy(words));
        EXPECT_EQ(stored.first().status, FormatResult::Status::fellBack);
        EXPECT_EQ(stored.first().note, c.note);
    }
}

TEST_F(DictationControllerFormatting, MatchingSpeculationIsUsedWithoutASecondRequest)
{
    confirmEquations();
    formatter->delaySeconds = 2;
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2+1")));
    speculateWhileRecording(equationWords, DictationMode::equation);
    advance(1.5);

    format(equationWords, DictationMode::equation);
    advance(0.5);

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(formatter->calls, 1);
    EXPECT_EQ(record->spans, QStringList {QStringLiteral("x^2+1")});
    EXPECT_EQ(record->status, FormatResult::Status::ok);
    EXPECT_DOUBLE_EQ(record->formatSeconds, 0.5);
    EXPECT_FALSE(internals().speculation());
    EXPECT_TRUE(internals().pendingKeepsCase());
}

TEST_F(DictationControllerFormatting, SpeculationForOtherWordsOrModeIsDiscarded)
{
    struct Case
    {
        const char *name;
        QString early;
        DictationMode earlyMode;
    } cases[] = {
        {"other words", QStringLiteral("x squared"), DictationMode::equation},
        {"other mode", equationWords, DictationMode::dictate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formatter->calls = formatter->cancelledCalls = 0;
        formatter->requests.clear();
        formatter->delaySeconds = 2;
        speculateWhileRecording(c.early, c.earlyMode);
        advance(1);
        QFuture<FormatResult> early = internals().speculation()->task;

        format(equationWords, DictationMode::equation);
        EXPECT_TRUE(early.isFinished());
        EXPECT_EQ(formatter->cancelledCalls, 1);
        advance(2);

        EXPECT_EQ(formatter->calls, 2);
        EXPECT_EQ(formatter->requests.back().transcript, equationWords);
        EXPECT_EQ(formatter->requests.back().mode, DictationMode::equation);
        EXPECT_FALSE(internals().speculation());
        EXPECT_TRUE(workDone());
    }
}

TEST_F(DictationControllerFormatting, FailedMatchingSpeculationFallsBackAtOnce)
{
    confirmEquations();
    formatter->script.push_back(FakeFailure::make(QStringLiteral("Quota exceeded")));
    speculateWhileRecording(equationWords, DictationMode::equation);

    format(equationWords, DictationMode::equation);

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(formatter->calls, 1);
    EXPECT_EQ(record->status, FormatResult::Status::fellBack);
    EXPECT_EQ(record->note,
              QStringLiteral("Math formatting failed (Quota exceeded), so this was "
                             "inserted as plain text."));
}

TEST_F(DictationControllerFormatting, CancellingWhileFormattingLeavesNoTaskBehind)
{
    for (const bool speculated : {true, false}) {
        SCOPED_TRACE(speculated ? "awaiting the speculation" : "a fresh request");
        formatter->cancelledCalls = 0;
        formatter->delaySeconds = 5;
        internals().speculation().reset();
        if (speculated)
            speculateWhileRecording(equationWords, DictationMode::equation);
        std::optional<QFuture<FormatResult>> early;
        if (internals().speculation())
            early = internals().speculation()->task;
        states.clear();

        format(equationWords, DictationMode::equation);
        advance(1);
        internals().work().cancel();
        settle();

        EXPECT_TRUE(workDone());
        EXPECT_EQ(formatter->cancelledCalls, 1);
        if (early) {
            EXPECT_TRUE(early->isFinished());
        }
        EXPECT_EQ(clock->pendingTimers(), 0);
        EXPECT_EQ(stateLog(), QStringList {QStringLiteral("formatting(equation)")});
        EXPECT_FALSE(internals().pendingPlan());
    }
}

TEST_F(DictationControllerFormatting, RecordTimingsAddUp)
{
    confirmEquations();
    advance(3); // the recording and its transcription
    formatter->delaySeconds = 1.25;
    format(equationWords, DictationMode::equation, 1.5);
    advance(1.25);

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_DOUBLE_EQ(record->transcribeSeconds, 1.5);
    EXPECT_DOUBLE_EQ(record->formatSeconds, 1.25);
    EXPECT_DOUBLE_EQ(record->totalSeconds, 4.25);
    EXPECT_LE(record->transcribeSeconds + record->formatSeconds, record->totalSeconds);
    EXPECT_EQ(record->appBundleIdentifier, frontmost->bundleIdentifier);
    EXPECT_EQ(record->transcript, equationWords);
    EXPECT_EQ(record->destination, QStringLiteral("Default"));
}

TEST_F(DictationControllerFormatting, SpeculationStartsOnlyForWordsThatWillBeFormatted)
{
    changeSettings([](TesselSettings &s) {
        s.snippets = {Snippet {QUuid::createUuid(), QStringLiteral("my address"),
                               QStringLiteral("1 Main Street")}};
    });
    struct Case
    {
        const char *name;
        QString words;
        DictationMode mode;
        int calls;
    } cases[] = {
        {"plain prose in auto", QStringLiteral("see you at the station tomorrow"),
         DictationMode::autoDetect, 0},
        {"plain prose with the dictation key", QStringLiteral("see you at the station tomorrow"),
         DictationMode::dictate, 1},
        {"a voice command", QStringLiteral("undo that"), DictationMode::autoDetect, 0},
        {"a request to solve", QStringLiteral("solve x squared equals four"),
         DictationMode::autoDetect, 0},
        {"a snippet cue", QStringLiteral("my address"), DictationMode::equation, 0},
        {"mathematics", equationWords, DictationMode::autoDetect, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formatter->calls = 0;
        internals().speculation().reset();
        controller->previewState(DictationState::recording(c.mode));
        internals().speculate(c.words, c.mode);
        internals().speculate(c.words, c.mode); // reported twice, formatted once
        settle();
        EXPECT_EQ(formatter->calls, c.calls);
    }

    formatter->calls = 0;
    controller->previewState(DictationState::transcribing(DictationMode::equation));
    internals().speculate(QStringLiteral("y cubed"), DictationMode::equation);
    EXPECT_EQ(formatter->calls, 0);
}

TEST_F(DictationControllerFormatting, NewEarlyTranscriptReplacesTheSpeculation)
{
    formatter->delaySeconds = 2;
    controller->previewState(DictationState::recording(DictationMode::equation));
    internals().speculate(QStringLiteral("x squared"), DictationMode::equation);
    QFuture<FormatResult> first = internals().speculation()->task;
    internals().speculate(equationWords, DictationMode::equation);
    settle();

    EXPECT_TRUE(first.isFinished());
    EXPECT_EQ(formatter->cancelledCalls, 1);
    EXPECT_EQ(formatter->calls, 2);
    EXPECT_EQ(internals().speculation()->transcript, equationWords);
}

TEST_F(DictationControllerFormatting, FormatRequestCarriesTheSettings)
{
    auto corrections = std::make_shared<CorrectionStore>(historyFolder.path());
    for (int i = 0; i < 7; ++i)
        corrections->add(QStringLiteral("x squared plus %1").arg(i), DictationMode::equation,
                         QStringLiteral("x^2+%1").arg(i));
    internals().corrections() = corrections;
    changeSettings([&](TesselSettings &s) { s.delimiterStyle = DelimiterStyle::latexBrackets; });

    FormatRequest request = internals().formatRequest(equationWords, DictationMode::equation);
    EXPECT_EQ(request.transcript, equationWords);
    EXPECT_EQ(request.mode, DictationMode::equation);
    EXPECT_EQ(request.delimiterStyle, DelimiterStyle::latexBrackets);
    EXPECT_EQ(request.corrections.size(), 5);
    EXPECT_FALSE(request.editing);
    EXPECT_EQ(request.dictationID,
              internals().recordingID().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(request.isCleanup);

    const QString prose = QStringLiteral("see you at the station tomorrow");
    EXPECT_TRUE(internals().formatRequest(prose, DictationMode::equation).isCleanup);
    changeSettings([&](TesselSettings &s) { s.learnFromCorrections = false; });
    changeSettings([&](TesselSettings &s) { s.language = QStringLiteral("de"); });
    request = internals().formatRequest(equationWords, DictationMode::equation);
    EXPECT_TRUE(request.corrections.isEmpty());
    EXPECT_FALSE(internals().formatRequest(prose, DictationMode::dictate).isCleanup);
}

TEST_F(DictationControllerFormatting, ProseIsStyledForMail)
{
    frontmost->bundleIdentifier = QStringLiteral("thunderbird");
    internals().targetApp() = frontmost->bundleIdentifier;
    const QString words = QStringLiteral("hi Anna thanks for the notes best Robin");
    formatter->script.push_back(FakeFormatter::prose(QStringLiteral("Hi Anna, thanks for the "
                                                                    "notes. Best, Robin")));
    format(words, DictationMode::dictate);

    ASSERT_EQ(inserter->plans.size(), 1);
    const QString inserted = inserter->plans.first().summary;
    EXPECT_TRUE(inserted.contains(QLatin1Char('\n'))) << inserted.toStdString();
    EXPECT_EQ(internals().lastResultLatex(), inserted);
}

TEST_F(DictationControllerFormatting, LetterCaseIsKeptForRawDelimitersAndLeadingMath)
{
    const FormatResult leadingMath = [] {
        FormatResult result = FakeFormatter::prose(QStringLiteral("$x$ is positive"));
        result.segments
            = {Segment::math(QStringLiteral("x")), Segment::text(QStringLiteral(" is positive"))};
        result.spans = {QStringLiteral("x")};
        return result;
    }();
    struct Case
    {
        const char *name;
        DelimiterStyle style;
        FormatResult answer;
        QString inserted; // fitted after "We said that ", inside a sentence
    } cases[] = {
        {"prose", DelimiterStyle::dollar, FakeFormatter::prose(QStringLiteral("Fine.")),
         QStringLiteral("fine.")},
        {"prose, raw delimiters", DelimiterStyle::raw,
         FakeFormatter::prose(QStringLiteral("Fine.")), QStringLiteral("Fine.")},
        {"math first", DelimiterStyle::dollar, leadingMath, QStringLiteral("$x$ is positive")},
    };
    Destination focus;
    focus.textBeforeCursor = QStringLiteral("We said that ");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inserter->plans.clear();
        internals().destinationLookup() = QtFuture::makeReadyFuture(focus);
        changeSettings([&](TesselSettings &s) { s.delimiterStyle = c.style; });
        formatter->script.push_back(c.answer);
        format(QStringLiteral("x is positive"), DictationMode::dictate);
        ASSERT_EQ(inserter->log.size(), 1);
        EXPECT_TRUE(
            inserter->log.first().startsWith(QStringLiteral("paste(\"%1\")").arg(c.inserted)))
            << inserter->log.first().toStdString();
        inserter->log.clear();
    }
}

TEST_F(DictationControllerFormatting, DestinationComesFromTheLookup)
{
    Destination mail;
    mail.bundleIdentifier = QStringLiteral("thunderbird");
    internals().destinationLookup() = QtFuture::makeReadyFuture(mail);
    confirmEquations();
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2+1")));

    format(equationWords, DictationMode::equation);

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->destination, QStringLiteral("Mail"));
}

// Quitting while the formatter holds the answer: the words are kept in the history (read back
// from the file by a fresh store) and on the clipboard, and a late answer types nothing.
TEST_F(DictationControllerFormatting, AQuitDuringAHeldFormattingKeepsTheDictation)
{
    const QString words = QStringLiteral("x squared plus one over two");
    formatter->delaySeconds = 60;
    format(words, DictationMode::autoDetect, 0.7);
    ASSERT_EQ(state(), QStringLiteral("formatting(auto)"));
    advance(2);

    const std::optional<DictationRecord> kept = controller->keepAtQuit();

    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->transcript, words);
    EXPECT_EQ(kept->output, PlainProse::tidy(words));
    EXPECT_EQ(kept->status, FormatResult::Status::fellBack);
    EXPECT_EQ(kept->note, DictationController::keptAtQuitNote());
    EXPECT_EQ(kept->transcribeSeconds, 0.7);
    EXPECT_EQ(kept->formatSeconds, 2);
    // A clipboard manager keeps the clipboard after the quit.
    EXPECT_EQ(inserter->copies, QStringList {kept->output});
    const DictationRecords stored = storedRecords();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().id, kept->id);
    EXPECT_EQ(stored.first().transcript, words);
    EXPECT_EQ(stored.first().note, DictationController::keptAtQuitNote());
    EXPECT_EQ(state(), QStringLiteral("idle"));

    advance(120);
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_EQ(storedRecords().size(), 1);
    EXPECT_EQ(formatter->cancelledCalls, 1);
}

// Without a clipboard manager the clipboard would empty with Parlo, and the user's own text
// with it: the words are kept in the history alone.
TEST_F(DictationControllerFormatting, AQuitWithoutAClipboardManagerLeavesTheClipboardAlone)
{
    inserter->clipboardManager = false;
    const QString words = QStringLiteral("x squared plus one over two");
    formatter->delaySeconds = 60;
    format(words, DictationMode::autoDetect, 0.7);
    advance(2);

    const std::optional<DictationRecord> kept = controller->keepAtQuit();

    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->output, PlainProse::tidy(words));
    EXPECT_EQ(kept->note, DictationController::keptAtQuitNote());
    EXPECT_TRUE(inserter->copies.isEmpty());
    const DictationRecords stored = storedRecords();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().output, PlainProse::tidy(words));
    advance(120);
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_TRUE(inserter->copies.isEmpty());
}

// A result waiting for the user's confirmation is kept as it was formatted.
TEST_F(DictationControllerFormatting, AQuitKeepsAResultWaitingForConfirmation)
{
    confirmEquations();
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2+1")));
    format(equationWords, DictationMode::equation);
    ASSERT_TRUE(waitingRecord());
    const QString output = waitingRecord()->output;

    const std::optional<DictationRecord> kept = controller->keepAtQuit();

    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->output, output);
    EXPECT_EQ(kept->transcript, equationWords);
    EXPECT_EQ(inserter->copies, QStringList {output});
    const DictationRecords stored = storedRecords();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().output, output);
    EXPECT_TRUE(inserter->plans.isEmpty());
}

// Nothing under way, or a dictation already typed: a quit keeps nothing more.
TEST_F(DictationControllerFormatting, AQuitWithNothingUnderWayKeepsNothing)
{
    EXPECT_FALSE(controller->keepAtQuit());
    format(QStringLiteral("see you at the station tomorrow"), DictationMode::autoDetect);
    ASSERT_EQ(inserter->plans.size(), 1);
    const qsizetype storedBefore = storedRecords().size();

    EXPECT_FALSE(controller->keepAtQuit());
    EXPECT_EQ(storedRecords().size(), storedBefore);
}
