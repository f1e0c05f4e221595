#include "Support/ControllerFixture.h"
#include "Support/FakeFailure.h"

#include "Insertion/DestinationProfiles.h"

#include <QSet>
#include <functional>

// A result that went in: its record, timings and sample, the watch for the user's edits, the
// notes of how the recording stopped, what the focused field's facts change; paste-again and
// dismiss. Results that are not typed, or not whole, are in the clipboard tests.

class DictationControllerInsertion : public ControllerFixture
{
public:
    // Brings the controller to a finished first dictation of "Hello there." in the editor.
    void dictateOnce()
    {
        focusField(true);
        dictate(QStringLiteral("Hello there."));
        ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    }

    // The key held `seconds` and let go; the work goes on.
    void holdAndRelease(const QString &words, double seconds = 1.0,
                        DictationMode mode = DictationMode::autoDetect)
    {
        recorder->recordings = {FakeRecorder::speechLike(seconds)};
        transcriber->script.push_back(words);
        send(HotkeyEvent::pressed(mode));
        advance(seconds);
        send(HotkeyEvent::released(mode));
    }

    // Runs the event loop until `reached` holds.
    void runUntil(const std::function<bool()> &reached)
    {
        ASSERT_TRUE(reach(reached)) << qPrintable(state());
        settle();
    }

    // Runs paste-again's work to its end; its destination lookup runs on a pool thread.
    void pasteAgainAndWait()
    {
        controller->pasteLastAgain();
        runUntil([&] { return workDone(); });
    }
    void TestBody() override { }
};

TEST_F(DictationControllerInsertion, InsertedResultIsRecordedOnceWithItsTimingsAndSample)
{
    // A chat application, whose formulas are pasted as readable symbols.
    const QString chat = QStringLiteral("org.telegram.desktop");
    frontmost->bundleIdentifier = chat;
    focusField(true, QStringLiteral("Dear Sam,"));
    formatter->script.push_back(FakeFormatter::proseAround(
        QStringLiteral("Hello there, "), QStringLiteral("x"), QStringLiteral(".")));
    // One second passes between the release and the insertion, which takes a quarter.
    transcriber->delaySeconds = 1.0;
    inserter->delaySeconds = 0.25;

    holdAndRelease(QStringLiteral("hello there x"), 2.5);
    advance(1.0);
    runUntil([&] { return state() == "inserting"; });
    advance(0.25);
    finishWork();

    EXPECT_EQ(inserter->log, QStringList {QStringLiteral("paste(\" hello there, x.\")")});
    EXPECT_TRUE(inserter->copies.isEmpty());
    const DictationRecords stored = storedRecords();
    ASSERT_EQ(stored.size(), 1);
    const DictationRecord &kept = stored.front();
    EXPECT_DOUBLE_EQ(*kept.insertSeconds, 0.25);
    EXPECT_DOUBLE_EQ(*kept.afterReleaseSeconds, 1.25);
    EXPECT_DOUBLE_EQ(*kept.audioSeconds, 2.5);
    EXPECT_EQ(controller->lastRecord().value_or(DictationRecord {}).id, kept.id);
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    EXPECT_EQ(controller->state().record()->id, kept.id);
    // What the result editor opens is the formatted source, not the text pasted.
    EXPECT_EQ(controller->lastEditable(), QStringLiteral("Hello there, $x$."));

    ASSERT_EQ(sampleSink->samples.size(), 1);
    ASSERT_EQ(formatter->requests.size(), 1u);
    const DictationSample expected(
        DictationSample::Kind::dictation, QStringLiteral("hello there x"),
        QStringLiteral("Hello there, $x$."), std::nullopt, chat, QStringLiteral("dictate"),
        QStringLiteral("en"), QStringLiteral("ok"), formatter->requests.front().dictationID,
        DestinationProfiles::isPersonal(kept.destination, chat), clock->date());
    EXPECT_EQ(sampleSink->samples.front(), expected);

    // Plain text after known text is watched for the user's edits, trimmed of spaces.
    EXPECT_EQ(editWatcher->insertions(),
              (QList<FakeEditWatcher::Insertion> {
                  {QStringLiteral("hello there, x."), QStringLiteral("Dear Sam,")}}));
    // The result editor may replace it in place, in its application, for five minutes from now.
    EXPECT_TRUE(controller->canReplaceLastInPlace());
    frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    EXPECT_FALSE(controller->canReplaceLastInPlace());
    frontmost->bundleIdentifier = chat;
    clock->advance(300);
    EXPECT_TRUE(controller->canReplaceLastInPlace());
    clock->advance(0.001);
    EXPECT_FALSE(controller->canReplaceLastInPlace());
}

// The target fetches a paste from the main thread: nothing else runs there before it has.
TEST_F(DictationControllerInsertion, TheRecordWaitsUntilTheTargetHasTakenThePaste)
{
    focusField(true);
    inserter->takenSeconds = 0.05;
    holdAndRelease(QStringLiteral("Hello there."));
    runUntil([&] { return inserter->finished == 1; });
    EXPECT_EQ(state(), "inserting");
    EXPECT_TRUE(storedRecords().isEmpty());
    EXPECT_TRUE(sampleSink->samples.isEmpty());
    EXPECT_FALSE(controller->lastRecord());

    advance(0.05);
    finishWork();
    const DictationRecords stored = storedRecords();
    ASSERT_EQ(stored.size(), 1);
    // The record's times end with the insertion, not with the target's fetch.
    EXPECT_DOUBLE_EQ(*stored.front().insertSeconds, 0);
    EXPECT_DOUBLE_EQ(*stored.front().afterReleaseSeconds, 0);
    EXPECT_EQ(sampleSink->samples.size(), 1);
    EXPECT_EQ(controller->state(), DictationState::result(stored.front()));
}

TEST_F(DictationControllerInsertion, OnlyPlainProseAfterKnownTextIsWatched)
{
    struct Case
    {
        const char *name;
        std::optional<QUrl> page;
        std::optional<QString> before;
        std::optional<FormatResult> formatted;
        QString words;
        QString pasted;
    };
    const FormatResult positive = FakeFormatter::proseAround(
        QStringLiteral("that "), QStringLiteral("x>0"), QStringLiteral("."));
    const Case cases[] = {
        {"dollar signs", std::nullopt, QStringLiteral("We know "), positive,
         QStringLiteral("that x is positive"), QStringLiteral("paste(\"that $x>0$.\")")},
        {"brackets", QUrl(QStringLiteral("https://school.instructure.com/courses/1")),
         QStringLiteral("We know "), positive, QStringLiteral("that x is positive"),
         QStringLiteral("paste(\"that \\(x>0\\).\")")},
        {"unknown surroundings", std::nullopt, std::nullopt, std::nullopt,
         QStringLiteral("Unknown surroundings."),
         QStringLiteral("paste(\"Unknown surroundings.\")")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerInsertion f;
        Destination field;
        field.url = c.page;
        field.textBeforeCursor = c.before;
        field.focusTakesText = true;
        f.frontmost->focus = field;
        if (c.formatted)
            f.formatter->script.push_back(*c.formatted);
        f.dictate(c.words);
        EXPECT_EQ(f.inserter->log, QStringList {c.pasted});
        EXPECT_TRUE(f.editWatcher->insertions().isEmpty());
    }
}

// The notes of how the recording stopped go in front of the result's own note, once.
TEST_F(DictationControllerInsertion, StopNotesGoInFrontOfTheNoteAndAreConsumed)
{
    const std::exception_ptr quota = FakeFailure::make(QStringLiteral("Quota exceeded"));
    const QString unavailable = DictationController::unavailableNote(quota);
    const QString silence = QStringLiteral("Stopped listening after 30 seconds without speech.");
    using Arrange = std::function<void(DictationControllerInsertion &)>;
    const auto limits = [](double held, double handsFree) {
        DictationLimits limits;
        limits.maximumRecordingSeconds = held;
        limits.maximumHandsFreeSeconds = handsFree;
        limits.handsFreeSilenceSeconds = 1000; // out of the way of the caps
        return limits;
    };
    // The key held until the recording's cap.
    const auto heldToCap = [](double cap) {
        return [cap](DictationControllerInsertion &f) {
            f.send(HotkeyEvent::pressed(DictationMode::autoDetect));
            f.advance(cap);
        };
    };
    const Arrange handsFreeToCap = [](DictationControllerInsertion &f) {
        f.send(HotkeyEvent::pressed(DictationMode::autoDetect));
        f.send(HotkeyEvent::lockedOn());
        f.advance(300);
    };
    // Hands-free, with nothing but silence after the first second.
    const Arrange handsFreeInSilence = [](DictationControllerInsertion &f) {
        f.send(HotkeyEvent::pressed(DictationMode::autoDetect));
        f.send(HotkeyEvent::lockedOn());
        for (int second = 0; second < 40 && f.controller->state().isRecording(); ++second) {
            f.recorder->hear(FakeRecorder::silence(1.0));
            f.advance(1.0);
        }
    };
    const Arrange heldShortly = [](DictationControllerInsertion &f) {
        f.send(HotkeyEvent::pressed(DictationMode::autoDetect));
        f.advance(1.0);
        f.send(HotkeyEvent::released(DictationMode::autoDetect));
    };
    struct Case
    {
        const char *name;
        std::optional<DictationLimits> limits;
        Arrange stop;
        bool formattingFails; // the result has a note of its own
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"silence, with a note", std::nullopt, handsFreeInSilence, true,
         silence + u' ' + unavailable},
        {"held to a short cap", limits(45, 300), heldToCap(45), false,
         QStringLiteral("Stopped at the 45-second limit.")},
        {"held to the cap, with a note", std::nullopt, heldToCap(120), true,
         QStringLiteral("Stopped at the 2-minute limit. ") + unavailable},
        {"hands-free to its cap", limits(120, 300), handsFreeToCap, false,
         QStringLiteral("Stopped at the 5-minute limit.")},
        {"let go", std::nullopt, heldShortly, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerInsertion f;
        if (c.limits)
            f.rebuild(*c.limits);
        f.recorder->recordings = {FakeRecorder::speechLike(1.0)};
        f.transcriber->script.push_back(QStringLiteral("x squared"));
        // Every formatting fails, the early one from a hands-free recording's pieces too.
        const FakeFormatter::Answer formats = f.formatter->answer;
        if (c.formattingFails)
            f.formatter->answer
                = [quota](const FormatRequest &) -> FormatResult { std::rethrow_exception(quota); };
        c.stop(f);
        f.finishWork();
        f.formatter->answer = formats;
        ASSERT_TRUE(f.controller->lastRecord()) << qPrintable(f.state());
        EXPECT_EQ(f.controller->lastRecord()->note, c.expected)
            << qPrintable(f.controller->lastRecord()->note.value_or(QStringLiteral("no note")));

        // The next result says nothing of it.
        f.dictate(QStringLiteral("Again."));
        EXPECT_FALSE(f.controller->lastRecord()->note) << qPrintable(f.state());
    }
}

// A recording stopped at its cap that never became a result (dropped with Escape) leaves no
// note for the next one.
TEST_F(DictationControllerInsertion, TheCapOfADroppedRecordingSaysNothingOfTheNext)
{
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    transcriber->delaySeconds = 1.0;
    send(HotkeyEvent::pressed(DictationMode::autoDetect));
    advance(controller->limits().maximumRecordingSeconds);
    ASSERT_EQ(state(), "transcribing(auto)");
    send(HotkeyEvent::escape());
    finishWork();
    ASSERT_EQ(state(), "idle");

    transcriber->delaySeconds = 0;
    dictate(QStringLiteral("Again."));
    ASSERT_TRUE(controller->lastRecord());
    EXPECT_FALSE(controller->lastRecord()->note)
        << qPrintable(controller->lastRecord()->note.value_or(QString()));
}

TEST_F(DictationControllerInsertion, ConfirmedResultGetsNoAfterReleaseTime)
{
    changeSettings([](TesselSettings &s) { s.confirmBeforePasteEquation = true; });
    frontmost->window = 0x2a00007;
    focusField(true);
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2")));
    holdAndRelease(QStringLiteral("x squared"), 4.0, DictationMode::equation);
    runUntil([&] { return controller->state().kind() == DictationState::Kind::confirming; });
    advance(9.0);
    send(HotkeyEvent::confirm());
    finishWork();
    ASSERT_EQ(inserter->plans.size(), 1);
    ASSERT_TRUE(controller->lastRecord());
    EXPECT_FALSE(controller->lastRecord()->afterReleaseSeconds);
    EXPECT_EQ(controller->lastRecord()->audioSeconds, 4.0);

    // A result that has its length keeps it: pasted again after a longer recording was dropped.
    recorder->recordings = {FakeRecorder::speechLike(9.0)};
    transcriber->delaySeconds = 1.0;
    send(HotkeyEvent::pressed(DictationMode::autoDetect));
    advance(9.0);
    send(HotkeyEvent::released(DictationMode::autoDetect));
    send(HotkeyEvent::escape());
    finishWork();
    ASSERT_EQ(state(), "idle");
    pasteAgainAndWait();
    ASSERT_EQ(inserter->plans.size(), 2);
    EXPECT_EQ(controller->lastRecord()->audioSeconds, 4.0);
}

TEST_F(DictationControllerInsertion, InserterFailureRecordsNothingButKeepsTheWords)
{
    dictateOnce();
    const DictationRecord first = *controller->lastRecord();
    const double firstAt = clock->now();
    inserter->failures = {FakeFailure::make(QStringLiteral("The window went away."))};

    dictate(QStringLiteral("Second y."));

    EXPECT_EQ(state(), "error(\"Could not insert text: The window went away.\")");
    EXPECT_EQ(controller->lastRecord(), first);
    EXPECT_EQ(storedRecords().size(), 1);
    EXPECT_EQ(sampleSink->samples.size(), 1);
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Second y.")});
    // The last insertion is still the first one, from its own time.
    clock->advance(firstAt + 300 - clock->now());
    EXPECT_TRUE(controller->canReplaceLastInPlace());
    clock->advance(0.5);
    EXPECT_FALSE(controller->canReplaceLastInPlace());
    // Nothing of the failed one is taken for the next insertion: pasted again, the first
    // result is itself.
    controller->dismiss();
    pasteAgainAndWait();
    EXPECT_EQ(controller->lastEditable(), first.output);
    ASSERT_EQ(sampleSink->samples.size(), 2);
    EXPECT_EQ(sampleSink->samples.back().output, first.output);
}

// Where the focused field's facts lead: equation keys always take text and are never fitted to
// the text before, nor is a math box; an ordinary field is fitted, and one that takes no text
// gets the words on the clipboard.
TEST_F(DictationControllerInsertion, TargetReadsTheDestinationFacts)
{
    struct Case
    {
        const char *name;
        Destination focus;
        QStringList log;
        QStringList copies;
    };
    Destination page;
    page.bundleIdentifier = QStringLiteral("chromium");
    page.url = QUrl(QStringLiteral("https://docs.google.com/document/d/abc/edit"));
    page.textBeforeCursor = QStringLiteral("Let ");
    page.focusTakesText = false;
    Destination mathBox;
    mathBox.inMathQuillField = true;
    mathBox.textBeforeCursor = QStringLiteral("x+");
    Destination field;
    field.textBeforeCursor = QStringLiteral("Hi ");
    Destination noField = field;
    noField.focusTakesText = false;
    const QString words = QStringLiteral("Hello there.");
    const Case cases[] = {
        {"equation keys", page, {QStringLiteral("paste(\"Hello there.\")")}, {}},
        {"math box", mathBox, {QStringLiteral("paste(\"Hello there.\") [keeps clipboard]")}, {}},
        {"field", field, {QStringLiteral("paste(\"hello there.\") [keeps clipboard]")}, {}},
        {"no field", noField, {}, {words}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerInsertion f;
        if (c.focus.bundleIdentifier)
            f.frontmost->bundleIdentifier = c.focus.bundleIdentifier;
        f.frontmost->focus = c.focus;
        f.dictate(words);
        EXPECT_EQ(f.inserter->log, c.log);
        EXPECT_EQ(f.inserter->copies, c.copies);
    }
}

TEST_F(DictationControllerInsertion, PasteAgainDoesNothingWithoutAResultOrWhileBusy)
{
    controller->pasteLastAgain();
    EXPECT_EQ(state(), "idle");

    // A result without words.
    formatter->script.push_back(FakeFormatter::prose(QString()));
    dictate(QStringLiteral("x"));
    ASSERT_TRUE(controller->lastRecord());
    ASSERT_TRUE(controller->lastRecord()->output.isEmpty());
    controller->dismiss();
    inserter->log.clear();
    controller->pasteLastAgain();
    EXPECT_EQ(state(), "idle");

    dictate(QStringLiteral("Hello."));
    inserter->log.clear();
    controller->previewState(DictationState::recording(DictationMode::autoDetect));
    controller->pasteLastAgain();
    EXPECT_EQ(state(), "recording(auto)");
    EXPECT_TRUE(inserter->log.isEmpty());
    EXPECT_TRUE(workDone());
}

TEST_F(DictationControllerInsertion, PasteAgainTwiceMakesTwoDistinctEntries)
{
    dictateOnce();
    const DictationRecord first = *controller->lastRecord();
    // Pasted again where the keys are now, in another application.
    frontmost->bundleIdentifier = QStringLiteral("org.xfce.mousepad");
    focusField(true, QStringLiteral("I said"));
    pasteAgainAndWait();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    pasteAgainAndWait();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);

    // The plan before fitting, fitted afresh to the new cursor.
    EXPECT_EQ(inserter->log.mid(1),
              (QStringList {QStringLiteral("paste(\" hello there.\")"),
                            QStringLiteral("paste(\" hello there.\")")}));
    EXPECT_TRUE(inserter->copies.isEmpty());
    const DictationRecords stored = storedRecords(); // newest first
    ASSERT_EQ(stored.size(), 3);
    QSet<QUuid> ids;
    for (const DictationRecord &record : stored) {
        ids.insert(record.id);
        EXPECT_EQ(record.output, first.output);
    }
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(stored.front().id, controller->lastRecord()->id);
    ASSERT_EQ(sampleSink->samples.size(), 3);
    QSet<QString> dictations;
    for (const DictationSample &sample : sampleSink->samples)
        dictations.insert(*sample.dictation);
    EXPECT_EQ(dictations.size(), 3);
    // It went into the application that has the keys now, where it can be replaced in place.
    EXPECT_TRUE(controller->canReplaceLastInPlace());
}

TEST_F(DictationControllerInsertion, DismissReturnsResultAndErrorToIdleOnly)
{
    controller->previewState(DictationState::error(QStringLiteral("x")));
    controller->dismiss();
    EXPECT_EQ(state(), "idle");
    DictationRecord record;
    record.output = QStringLiteral("y");
    controller->previewState(DictationState::result(record));
    controller->dismiss();
    EXPECT_EQ(state(), "idle");
    controller->previewState(DictationState::recording(DictationMode::equation));
    controller->dismiss();
    EXPECT_EQ(state(), "recording(equation)");
}
