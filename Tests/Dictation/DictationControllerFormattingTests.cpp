/*
 * Runs dictations from key press to planned insertion against a scripted formatter and a clock
 * moved by hand, then compares the request sent, the text inserted, the record kept and the note
 * shown. Settings, the formatter's script and its delay are put in place before the words are
 * spoken, since the request is built from them. Where equations are set to be confirmed, the
 * result is read from the waiting record, and the card is confirmed or dismissed afterwards;
 * elsewhere the insertion plans and stored records are read directly.
 */
#include "DictationControllerFormattingFixture.h"

#include "Support/FakeFailure.h"

#include "Formatting/AnswerInterpretation.h"
#include "Formatting/FormattingSetup.h"
#include "Formatting/PlainProse.h"
#include "LLM/LLMError.h"
#include "Store/CorrectionStore.h"

// Formatting a transcript into a planned result: instant prose, the formatter under its
// deadline, the plain-text fallback, the request, the styling and the record.

using FormattingWords::equation;

TEST_F(DictationControllerFormatting, InstantProseSkipsTheFormatter)
{
    const QString words = QStringLiteral("see you at the station tomorrow");
    // Guards the premise: if these words stopped counting as plain prose, the test would fail here
    // and not at the call count.
    ASSERT_TRUE(PlainProse::text(words, true));

    format(words, DictationMode::autoDetect);

    EXPECT_EQ(formatter->calls, 0);
    // The dictation still passes through the formatting state although no request is made. States
    // after the third are left out of the comparison.
    EXPECT_EQ(stateLog().mid(0, 3),
              (QStringList {"recording(auto)", "transcribing(auto)", "formatting(auto)"}));
    ASSERT_EQ(inserter->plans.size(), 1);
    EXPECT_EQ(inserter->plans.first().summary, *PlainProse::text(words, true));
    EXPECT_TRUE(workDone());
}

TEST_F(DictationControllerFormatting, ProseGoesToTheFormatterWhenInstantProseDoesNotApply)
{
    const QString words = QStringLiteral("see you at the station tomorrow");
    // Each case undoes one condition of the instant path tested above: the key, the language or
    // the setting.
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
        // Both settings are written in each round, so German from the second case does not carry
        // over into the third.
        changeSettings([&](TesselSettings &s) { s.language = c.language; });
        changeSettings([&](TesselSettings &s) { s.instantPlainProse = c.instant; });
        format(words, c.mode);
        EXPECT_EQ(formatter->calls, 1);
    }
}

TEST_F(DictationControllerFormatting, DeadlineGrowsWithTheWordsOrIsOverridden)
{
    QStringList many;
    for (int i = 0; i < 79; ++i)
        many.append(QStringLiteral("word"));
    const QString longWords = many.join(QLatin1Char(' '));
    // The formatter never answers in time: the words go in as plain text at the deadline.
    formatter->delaySeconds = 60;
    // The answer would take 60 seconds, so the deadline comes first and formatSeconds equals it. A
    // dictation that left no record gives -1, which matches none of the expected times.
    const auto secondsGiven = [&](const QString &words) {
        startFormatting(words, DictationMode::equation);
        advance(60);
        finishWork();
        return controller->lastRecord() ? controller->lastRecord()->formatSeconds : -1;
    };
    EXPECT_DOUBLE_EQ(secondsGiven(longWords), 9.975);
    // Spaces at the ends and runs of them between words add nothing to the count: this is two
    // words.
    EXPECT_DOUBLE_EQ(secondsGiven(QStringLiteral("  two   words ")), 8.05);
    EXPECT_DOUBLE_EQ(secondsGiven(QStringLiteral("one")), 8.025);

    // A deadline given at set-up replaces the formula whole, so the 79 words no longer add time.
    rebuild({.formattingDeadline = 3});
    EXPECT_DOUBLE_EQ(secondsGiven(longWords), 3.0);
}

TEST_F(DictationControllerFormatting, SlowFormatterFallsBackToTheTranscriptWithANote)
{
    confirmEquations();
    formatter->delaySeconds = 60;
    startFormatting(equation, DictationMode::equation);

    advance(8.09); // four words: 8.1 seconds
    // A hundredth of a second before the deadline the request must still be running; with the
    // check after it, this pins the limit from both sides.
    EXPECT_EQ(formatter->cancelledCalls, 0);
    advance(0.01);
    EXPECT_EQ(formatter->cancelledCalls, 1);
    finishWork();

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, FormatResult::Status::fellBack);
    EXPECT_EQ(record->mode, DictationMode::equation);
    EXPECT_EQ(record->output, PlainProse::tidy(equation));
    // Too late is not unreachable: the note says so, with the time the model was given.
    EXPECT_EQ(record->note,
              QStringLiteral("The language model didn't answer within 8 seconds, so "
                             "this was inserted as plain text."));
    // The record keeps the exact 8.1 s, while the note rounds it to 8.
    EXPECT_DOUBLE_EQ(record->formatSeconds, 8.1);
    EXPECT_EQ(formatter->cancelledCalls, 1);
    // The deadline's timer is gone; only the wait for Return keeps one.
    EXPECT_EQ(clock->pendingTimers(), 1);

    // Confirmed, the plain text is pasted as it stands, and the result editor starts from it.
    const QString output = record->output;
    send(HotkeyEvent::confirm());
    finishWork();
    ASSERT_EQ(inserter->plans.size(), 1);
    // The steps are those of a plain paste, so text that fell back gets no equation treatment even
    // though the equation key was held.
    EXPECT_EQ(inserter->plans.first().steps, InsertionPlan::pasting(output).steps);
    EXPECT_EQ(controller->lastEditable(), output);
}

// Each failure is scripted as an exception, and its note is checked twice, in the waiting record
// and straight from unavailableNote, so the two cannot drift apart.
TEST_F(DictationControllerFormatting, FormatterFailureNoteNamesTheFailure)
{
    confirmEquations();
    // A transport failure keeps its own text out of the note, while an empty response or an
    // unknown error is described in brackets. For a refusal the first argument decides: no_model
    // gives the set-up note, too_busy passes the second argument on as the sentence. A limit of
    // 0.3 s reads as 1 second, in the singular, and a missing limit leaves the number out.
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
        format(equation, DictationMode::equation);
        const DictationRecord *record = waitingRecord();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, FormatResult::Status::fellBack);
        EXPECT_EQ(record->note, c.note);
        EXPECT_EQ(DictationController::unavailableNote(c.failure), c.note);
        // Dismisses the waiting result, so the record read in the next round is that round's own.
        send(HotkeyEvent::escape());
    }
}

TEST_F(DictationControllerFormatting, WithinTurnsAMissIntoATimeOutWithTheTimeGiven)
{
    // Sleeps five seconds on the test clock against a limit of one, so the limit is reached first.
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
        // Not reached, but co_return makes the lambda a coroutine, so the exception is kept in the
        // task and not thrown straight out of the call.
        co_return FormatResult {};
    };
    auto own = AsyncTesting::observe(DictationController::within(1, failing, {}, clock));
    // No time is advanced here: the task's own failure must come through at once and unchanged,
    // not turned into a time-out.
    settle();
    ASSERT_TRUE(own->ended);
    EXPECT_EQ(own->failureText(), LLMError::emptyResponse(std::nullopt).description());
    // Covers both runs: the slow task's sleep ends with its cancellation, and the limit's timer
    // goes when the task fails early.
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
    // The problem is what the formatter reports with its result. Answers of the wrong shape, and
    // no problem at all, share one sentence; text that is not a known problem is quoted in
    // brackets.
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
        // Begins as an ordinary prose answer and is marked as fallen back by hand, so the
        // formatter returns a result and throws nothing.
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
        // The history grows by one record a case, so the first entry has to be the newest for the
        // checks below to read this case's note.
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_EQ(stored.first().output, PlainProse::tidy(words));
        EXPECT_EQ(stored.first().status, FormatResult::Status::fellBack);
        EXPECT_EQ(stored.first().note, c.note);
    }
}

TEST_F(DictationControllerFormatting, RecordTimingsAddUp)
{
    confirmEquations();
    formatter->delaySeconds = 1.25;
    startFormatting(equation, DictationMode::equation, 1.5); // the key held a second
    advance(1.25);
    finishWork();

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_DOUBLE_EQ(record->transcribeSeconds, 1.5);
    EXPECT_DOUBLE_EQ(record->formatSeconds, 1.25);
    // Counted from the key press: 1 s held, 1.5 s recognising and 1.25 s formatting make 3.75 s.
    EXPECT_DOUBLE_EQ(record->totalSeconds, 3.75);
    EXPECT_LE(record->transcribeSeconds + record->formatSeconds, record->totalSeconds);
    EXPECT_EQ(record->appBundleIdentifier, frontmost->bundleIdentifier);
    EXPECT_EQ(record->transcript, equation);
    EXPECT_EQ(record->destination, QStringLiteral("Default"));
}

TEST_F(DictationControllerFormatting, FormatRequestCarriesTheSettings)
{
    corrections = std::make_shared<CorrectionStore>(historyFolder.path());
    // Seven corrections are stored and five are expected in the request below, so the test reaches
    // the limit on how many are sent.
    for (int i = 0; i < 7; ++i)
        corrections->add(QStringLiteral("x squared plus %1").arg(i), DictationMode::equation,
                         QStringLiteral("x^2+%1").arg(i));
    rebuild({});
    changeSettings([&](TesselSettings &s) { s.delimiterStyle = DelimiterStyle::latexBrackets; });
    // The request the formatter received for the words said with the key of `mode`.
    const auto requestFor = [&](const QString &words, DictationMode mode) {
        // If no request was made, an empty one is returned, so the checks fail plainly instead of
        // reading the back of an empty list.
        format(words, mode);
        return formatter->requests.empty() ? FormatRequest {} : formatter->requests.back();
    };

    const FormatRequest request = requestFor(equation, DictationMode::equation);
    EXPECT_EQ(request.transcript, equation);
    EXPECT_EQ(request.mode, DictationMode::equation);
    EXPECT_EQ(request.delimiterStyle, DelimiterStyle::latexBrackets);
    EXPECT_EQ(request.corrections.size(), 5);
    EXPECT_FALSE(request.editing);
    // The dictation's own id, as its sample carries it.
    ASSERT_FALSE(sampleSink->samples.isEmpty());
    ASSERT_TRUE(request.dictationID);
    EXPECT_EQ(sampleSink->samples.last().dictation, request.dictationID);
    // The length of a UUID written without braces, 32 hex digits and four hyphens; the next check
    // wants the letters in capitals.
    EXPECT_EQ(request.dictationID->size(), 36);
    EXPECT_EQ(*request.dictationID, request.dictationID->toUpper());
    EXPECT_FALSE(request.isCleanup);

    const QString prose = QStringLiteral("see you at the station tomorrow");
    // The clean-up mark does not follow from the key alone: with the equation key held it is false
    // for the equation above and true for this prose.
    EXPECT_TRUE(requestFor(prose, DictationMode::equation).isCleanup);
    changeSettings([&](TesselSettings &s) { s.learnFromCorrections = false; });
    changeSettings([&](TesselSettings &s) { s.language = QStringLiteral("de"); });
    // With learning switched off the list is empty, although seven corrections are still in the
    // store.
    EXPECT_TRUE(requestFor(equation, DictationMode::equation).corrections.isEmpty());
    // The same prose as before, now in German and with the dictation key, is not marked as
    // clean-up.
    EXPECT_FALSE(requestFor(prose, DictationMode::dictate).isCleanup);
}

TEST_F(DictationControllerFormatting, ProseIsStyledForMail)
{
    frontmost->bundleIdentifier = QStringLiteral("thunderbird");
    const QString words = QStringLiteral("hi Anna thanks for the notes best Robin");
    // The scripted answer is a single line, so a line break in the inserted text can come only
    // from the styling for a mail program.
    formatter->script.push_back(FakeFormatter::prose(QStringLiteral("Hi Anna, thanks for the "
                                                                    "notes. Best, Robin")));
    format(words, DictationMode::dictate);

    ASSERT_EQ(inserter->plans.size(), 1);
    const QString inserted = inserter->plans.first().summary;
    EXPECT_TRUE(inserted.contains(QLatin1Char('\n'))) << inserted.toStdString();
    // The record and the result editor must hold the styled text as well, or a later edit would
    // start from words that differ from those inserted.
    EXPECT_EQ(controller->lastRecord()->output, inserted);
    EXPECT_EQ(controller->lastEditable(), inserted);
    // Read back, it is the styled text that is spoken.
    format(QStringLiteral("Read it back."), DictationMode::autoDetect);
    ASSERT_EQ(speaker->spoken.size(), 1);
    // Line breaks become single spaces here, so the speaker is expected to get one running line.
    EXPECT_EQ(speaker->spoken.first(), inserted.simplified());
}

TEST_F(DictationControllerFormatting, LetterCaseIsKeptForRawDelimitersAndLeadingMath)
{
    // The segments and spans are set together so that they describe the same text: a formula
    // first, then the rest of the sentence.
    const FormatResult leadingMath = [] {
        FormatResult result = FakeFormatter::prose(QStringLiteral("$x$ is positive"));
        result.segments
            = {Segment::math(QStringLiteral("x")), Segment::text(QStringLiteral(" is positive"))};
        result.spans = {QStringLiteral("x")};
        return result;
    }();
    // Only the first case lowers the capital. Raw delimiters and the equation key keep the same
    // "Fine." as it came, and a result that opens with a formula is left as it is.
    struct Case
    {
        const char *name;
        DelimiterStyle style;
        FormatResult answer;
        QString inserted; // fitted after "We said that ", inside a sentence
        DictationMode mode = DictationMode::dictate;
    } cases[] = {
        {"prose", DelimiterStyle::dollar, FakeFormatter::prose(QStringLiteral("Fine.")),
         QStringLiteral("fine.")},
        {"prose, raw delimiters", DelimiterStyle::raw,
         FakeFormatter::prose(QStringLiteral("Fine.")), QStringLiteral("Fine.")},
        {"math first", DelimiterStyle::dollar, leadingMath, QStringLiteral("$x$ is positive")},
        {"the equation key", DelimiterStyle::dollar, FakeFormatter::prose(QStringLiteral("Fine.")),
         QStringLiteral("Fine."), DictationMode::equation},
    };
    Destination focus;
    // The text ends in a space, so no space has to be added before the result and only the case of
    // its first letter is at stake.
    focus.textBeforeCursor = QStringLiteral("We said that ");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inserter->plans.clear();
        frontmost->focus = focus;
        changeSettings([&](TesselSettings &s) { s.delimiterStyle = c.style; });
        formatter->script.push_back(c.answer);
        format(QStringLiteral("x is positive"), c.mode);
        ASSERT_EQ(inserter->log.size(), 1);
        // Only the start of the entry is compared, because the log can add a remark about the
        // clipboard after the closing bracket.
        EXPECT_TRUE(
            inserter->log.first().startsWith(QStringLiteral("paste(\"%1\")").arg(c.inserted)))
            << inserter->log.first().toStdString();
        // Emptied so that the check for a single entry holds again in the next round.
        inserter->log.clear();
    }
}

TEST_F(DictationControllerFormatting, DestinationComesFromTheLookup)
{
    Destination mail;
    mail.bundleIdentifier = QStringLiteral("thunderbird");
    // The identifier is set on the looked-up focus and not on the frontmost application itself, so
    // the name Mail in the record shows which of the two was used.
    frontmost->focus = mail;
    confirmEquations();
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2+1")));

    format(equation, DictationMode::equation);

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->destination, QStringLiteral("Mail"));
}
