/*
 * Plays whole dictations on a clock the tests move by hand, with a scripted recogniser and
 * formatter, and checks what becomes of a formatting request sent before the key is released. The
 * formatter's delay and script are set first, because the request can go out as soon as
 * pressOverSpeech runs; the key is then released, recognition passes and the answer arrives. The
 * formatter's call and cancel counters tell a reused answer from a discarded or repeated one.
 */
#include "DictationControllerFormattingFixture.h"

#include "Support/FakeFailure.h"

// Speculative formatting: the recogniser's early transcript is formatted while the key is still
// down, and the final words use that answer when they are the same.

using FormattingWords::equation;

TEST_F(DictationControllerFormatting, MatchingSpeculationIsUsedWithoutASecondRequest)
{
    transcribeWhileSpeaking();
    confirmEquations();
    formatter->delaySeconds = 2;
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2+1")));
    pressOverSpeech(equation, DictationMode::equation); // formatted from 0.2 s to 2.2 s
    ASSERT_EQ(formatter->calls, 1);
    // Brings the clock to 1.5 s, so the key comes up while the answer due at 2.2 s is still on its
    // way.
    advance(1.3);
    send(HotkeyEvent::released(DictationMode::equation));
    pastRecognition();
    advance(0.7);
    finishWork();

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(formatter->calls, 1);
    EXPECT_EQ(record->spans, QStringList {QStringLiteral("x^2+1")});
    EXPECT_EQ(record->status, FormatResult::Status::ok);
    // Formatting is charged only for the wait after recognition: 2.2 s less 1.5 s gives 0.7 s, not
    // the two seconds the request took.
    EXPECT_DOUBLE_EQ(record->formatSeconds, 0.7);

    // The answer served its dictation: the same words said again are formatted anew.
    send(HotkeyEvent::escape());
    // With early transcripts off, a second request can come only from the final words.
    changeSettings([](TesselSettings &s) { s.transcribeWhileSpeaking = false; });
    startFormatting(equation, DictationMode::equation);
    advance(2);
    EXPECT_EQ(formatter->calls, 2);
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
        {"other mode", equation, DictationMode::dictate},
    };
    transcribeWhileSpeaking();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the counts start over; otherwise the second case would
        // include the first one's calls.
        formatter->calls = formatter->cancelledCalls = 0;
        formatter->requests.clear();
        formatter->delaySeconds = 2;
        pressOverSpeech(c.early, c.earlyMode);
        ASSERT_EQ(formatter->calls, 1);
        if (c.early != equation) {
            // More words after the early transcript: the rest is recognised once the key is up.
            transcriber->script.push_back(equation);
            recorder->hear(FakeRecorder::speechLike(0.5));
        } else {
            // The recording now stands as one of the equation key, whose release ends it: the
            // words are formatted in another mode than the early ones.
            controller->previewState(DictationState::recording(DictationMode::equation));
        }
        // The early request takes two seconds, so it is still running at the release and its
        // cancellation can be counted.
        advance(0.8);
        send(HotkeyEvent::released(DictationMode::equation));
        pastRecognition();
        EXPECT_EQ(formatter->cancelledCalls, 1);
        advance(2);
        finishWork();

        EXPECT_EQ(formatter->calls, 2);
        EXPECT_EQ(formatter->requests.back().transcript, equation);
        EXPECT_EQ(formatter->requests.back().mode, DictationMode::equation);
        // Neither the cancelled request's delay nor a deadline may still be waiting on the clock.
        EXPECT_EQ(clock->pendingTimers(), 0);
    }
}

// A failed early request counts as the answer for its words: it is not sent again, and its error
// goes into the fallback note.
TEST_F(DictationControllerFormatting, FailedMatchingSpeculationFallsBackAtOnce)
{
    transcribeWhileSpeaking();
    confirmEquations();
    formatter->script.push_back(FakeFailure::make(QStringLiteral("Quota exceeded")));
    pressOverSpeech(equation, DictationMode::equation);
    advance(0.8);
    send(HotkeyEvent::released(DictationMode::equation));
    finishWork();

    const DictationRecord *record = waitingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(formatter->calls, 1);
    EXPECT_EQ(record->status, FormatResult::Status::fellBack);
    // Zero, because the failure was already in hand when the words were recognised.
    EXPECT_EQ(record->formatSeconds, 0);
    EXPECT_EQ(record->note,
              QStringLiteral("Math formatting failed (Quota exceeded), so this was "
                             "inserted as plain text."));
}

TEST_F(DictationControllerFormatting, CancellingWhileFormattingLeavesNoTaskBehind)
{
    for (const bool speculated : {true, false}) {
        SCOPED_TRACE(speculated ? "awaiting the speculation" : "a fresh request");
        formatter->cancelledCalls = 0;
        // Longer than the one second advanced before Escape and shorter than the 8.1 s that four
        // words are allowed, so the request is still running when it is cancelled.
        formatter->delaySeconds = 5;
        if (speculated) {
            transcribeWhileSpeaking();
            pressOverSpeech(equation, DictationMode::equation);
            send(HotkeyEvent::released(DictationMode::equation));
            pastRecognition();
        } else {
            changeSettings([](TesselSettings &s) { s.transcribeWhileSpeaking = false; });
            startFormatting(equation, DictationMode::equation);
        }
        ASSERT_EQ(state(), QStringLiteral("formatting(equation)"));
        states.clear();

        advance(1);
        send(HotkeyEvent::escape());

        EXPECT_TRUE(workDone());
        EXPECT_EQ(formatter->cancelledCalls, 1);
        EXPECT_EQ(clock->pendingTimers(), 0);
        EXPECT_EQ(stateLog(), QStringList {QStringLiteral("idle")});
        // Goes past both the answer's five seconds and the deadline, so a task that outlived the
        // cancel would paste or store something here.
        advance(10);
        EXPECT_TRUE(inserter->plans.isEmpty());
        EXPECT_TRUE(storedRecords().isEmpty());
    }
}

TEST_F(DictationControllerFormatting, SpeculationStartsOnlyForWordsThatWillBeFormatted)
{
    transcribeWhileSpeaking();
    changeSettings([](TesselSettings &s) {
        s.snippets = {Snippet {QUuid::createUuid(), QStringLiteral("my address"),
                               QStringLiteral("1 Main Street")}};
    });
    // The number of calls is the one expected while the key is still down. The same prose gives 0
    // in auto and 1 with the dictation key, so the mode counts as well as the words; the snippet
    // cue gives 0 even under the equation key.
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
        {"mathematics", equation, DictationMode::autoDetect, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formatter->calls = 0;
        pressOverSpeech(c.words, c.mode);
        speakOn(c.words); // heard twice, formatted once
        EXPECT_EQ(formatter->calls, c.calls);
        send(HotkeyEvent::escape());
    }

    // An early transcript that lands as the recording is dropped starts nothing.
    formatter->calls = 0;
    // The escape is queued, so it is handled from the event loop and not inside the recogniser's
    // own call.
    transcriber->answer = [this](const std::vector<float> &) {
        QMetaObject::invokeMethod(
            controller.get(), [this] { controller->handle(HotkeyEvent::escape()); },
            Qt::QueuedConnection);
        return QStringLiteral("y cubed");
    };
    recorder->recordings = {speechThenPause()};
    send(HotkeyEvent::pressed(DictationMode::equation));
    advance(1);
    ASSERT_EQ(state(), QStringLiteral("idle"));
    // Shows that an early transcript was really asked for; without this the zero below would prove
    // nothing.
    EXPECT_GE(transcriber->calls, 1);
    EXPECT_EQ(formatter->calls, 0);
}

TEST_F(DictationControllerFormatting, NewEarlyTranscriptReplacesTheSpeculation)
{
    transcribeWhileSpeaking();
    formatter->delaySeconds = 2;
    pressOverSpeech(QStringLiteral("x squared"), DictationMode::equation);
    // The first request still has time to run when the new words arrive, so it is cancelled and
    // cannot answer for words that are out of date.
    speakOn(equation);

    EXPECT_EQ(formatter->cancelledCalls, 1);
    EXPECT_EQ(formatter->calls, 2);
    EXPECT_EQ(formatter->requests.back().transcript, equation);

    // The final words are those of the second early transcript: its answer serves them.
    send(HotkeyEvent::released(DictationMode::equation));
    pastRecognition();
    advance(2);
    finishWork();
    EXPECT_EQ(formatter->calls, 2);
    ASSERT_EQ(inserter->plans.size(), 1);
}
