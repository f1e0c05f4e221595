/*
 * Checks when the last result can be replaced in place, and where the user's edited text goes when
 * it can't. The tests make a real last result through the fixture, then move the clock or change
 * the front application before calling replaceLastResult. The replace() helper returns as soon as
 * the task has ended or an undo has been sent, so a test of the in-place path must advance past
 * the pause itself before looking at the inserted text. The last two tests cover closing the
 * placement card and publishing a previewed state.
 */
#include "CommandsFixture.h"

#include "Platform/PasteboardInserter.h"

#include <functional>

// Replacing the last result with the result editor's text, in place while it still can be, and
// the card's placement and previews.

using namespace CommandsTesting;
using AsyncTesting::Outcome;

TEST_F(DictationControllerCommands, CanReplaceLastInPlace)
{
    struct Case
    {
        const char *name;
        double secondsAgo;
        bool severalSteps;
        std::optional<QString> insertedInto;
        std::optional<QString> frontmostNow;
        bool inPlace;
    };
    // The window includes its end: a result 300 s old can still be replaced in place, one 301 s
    // old can't. Two unknown applications count as the same one, but an unknown one never matches
    // a known one.
    const QList<Case> cases {
        {"at the window's end", 300, false, editor, editor, true},
        {"after the window", 301, false, editor, editor, false},
        {"several steps", 1, true, editor, editor, false},
        {"another application in front", 1, false, editor, firefox, false},
        {"both unknown", 1, false, std::nullopt, std::nullopt, true},
        {"one unknown", 1, false, std::nullopt, editor, false},
        {"a terminal, where no undo can be sent", 1, false, terminal, terminal, false},
    };
    EXPECT_FALSE(controller->canReplaceLastInPlace());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fixture of its own, so the clock, focus and last result of one case
        // can't reach the next. It is built by hand, so gtest calls neither SetUp nor TearDown on
        // it.
        DictationControllerCommands f;
        f.frontmost->bundleIdentifier = c.insertedInto;
        if (c.severalSteps) {
            // The focus has to be in place before the dictation, because it decides how the
            // equation is inserted; here that takes more than one step, which rules out a single
            // undo.
            f.frontmost->focus = docsPage();
            f.lastEquation({QStringLiteral("x")});
        } else {
            f.lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"));
        }
        // Changed only after the dictation, so the result was inserted into one application and
        // the question is asked with another in front.
        f.frontmost->bundleIdentifier = c.frontmostNow;
        f.inserter->undoPossible = c.frontmostNow != terminal;
        f.advance(c.secondsAgo);
        EXPECT_EQ(f.controller->canReplaceLastInPlace(), c.inPlace);
        // Being editable doesn't depend on the place: even a result that is too old or in another
        // application can be opened and edited.
        EXPECT_TRUE(f.controller->lastResultIsEditable());
    }
}

class ReplaceLastResult : public DictationControllerCommands
{
protected:
    // Starts the replacement and waits until it has ended or sent its undo. Waiting for the end
    // alone would hang in the in-place case, since the pause after the undo runs on the test's
    // clock, which nobody advances here. The outcome may therefore be unfinished when it is
    // returned.
    std::shared_ptr<Outcome<void>> replace(const QString &with)
    {
        auto outcome = AsyncTesting::observe(controller->replaceLastResult(with));
        AsyncTesting::runUntil([&] { return outcome->ended || inserter->undos > 0; });
        settle();
        return outcome;
    }
};

TEST_F(ReplaceLastResult, InPlaceTakesTheOldTextOutFirst)
{
    typeAfter(QStringLiteral("She said "));
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"));
    // Exactly the end of the window, the latest moment at which the undo is still sent.
    advance(300);
    const auto outcome = replace(QStringLiteral("Hello, $x$."));
    EXPECT_EQ(inserter->undos, 1);
    // The undo is out but the 0.15 s pause isn't over, so inserting now would race the
    // application's own undo.
    EXPECT_TRUE(inserter->plans.isEmpty());
    advance(0.15);
    waitFor([&] { return outcome->ended; });
    ASSERT_TRUE(outcome->succeeded());
    // Fitted to the text before the old result, with the case as the user wrote it.
    EXPECT_EQ(handedText(), QStringLiteral("Hello, $x$."));
    const std::optional<DictationRecord> record = insertedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, QStringLiteral("Replaced with your edit."));
    // The words spoken are kept from the old record, while the spans are read from the new text:
    // "Hello, $x$." gives "x".
    EXPECT_EQ(record->transcript, QStringLiteral("hi"));
    EXPECT_EQ(record->spans, QStringList {QStringLiteral("x")});
    EXPECT_EQ(record->totalSeconds, 0);
    EXPECT_EQ(record->appBundleIdentifier, editor);
    EXPECT_EQ(controller->lastEditable(), QStringLiteral("Hello, $x$."));
}

TEST_F(ReplaceLastResult, TooLateIsInsertedAfresh)
{
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"));
    // One second past the window. No undo means no pause, so the task has ended by the time
    // replace() returns and the clock needn't move.
    advance(301);
    const auto outcome = replace(QStringLiteral("Hello."));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_EQ(handedText(), QStringLiteral("Hello."));
    const std::optional<DictationRecord> record = insertedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, QStringLiteral("Inserted your edit."));
}

TEST_F(ReplaceLastResult, SwitchingAppsDuringTheLookupSendsNoUndo)
{
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"));
    ASSERT_TRUE(controller->canReplaceLastInPlace());
    // The hook runs during the look-up, after the replacement has begun with the right application
    // in front. The application must be compared again after the look-up, or Ctrl+Z would go to
    // the wrong one.
    frontmost->onLookup = [this] { frontmost->bundleIdentifier = QStringLiteral("code"); };
    const auto outcome = replace(QStringLiteral("Hello."));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(inserter->undos, 0);
    // The edit still targets the last result's application, so the insertion, finding another
    // one in front, leaves it on the clipboard.
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_EQ(handedText(), QStringLiteral("Hello."));
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::appChanged);
    EXPECT_EQ(controller->toPlace()->record.appBundleIdentifier, editor);
}

TEST_F(ReplaceLastResult, InATerminalTheEditIsInsertedAfreshWithoutUndo)
{
    frontmost->bundleIdentifier = terminal;
    // Here the inserter says beforehand that it can't undo, so none is tried; in the next test the
    // undo is tried and throws.
    inserter->undoPossible = false;
    lastDictation(QStringLiteral("ls"), QStringLiteral("ls"));
    const auto outcome = replace(QStringLiteral("ls -l"));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_EQ(handedText(), QStringLiteral("ls -l"));
    const std::optional<DictationRecord> record = insertedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, QStringLiteral("Inserted your edit."));
}

TEST_F(ReplaceLastResult, ARefusedUndoKeepsTheEditOnTheClipboard)
{
    // The terminal came to the front only after the editor offered to replace.
    frontmost->bundleIdentifier = terminal;
    lastDictation(QStringLiteral("ls"), QStringLiteral("ls"));
    inserter->undoFailures = {std::make_exception_ptr(PasteboardInserter::UndoRefused())};
    const auto outcome = replace(QStringLiteral("ls -l"));
    // The refusal doesn't escape the task: it ends normally and the failure is told through the
    // state's message.
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(error(),
              PasteboardInserter::UndoRefused().description()
                  + QStringLiteral(" Your edit wasn't inserted; it's on the clipboard."));
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("ls -l")});
}

TEST_F(ReplaceLastResult, WithNothingBeforeTargetsTheFrontmostApplication)
{
    const auto outcome = replace(QStringLiteral("Hello."));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_EQ(handedText(), QStringLiteral("Hello."));
    ASSERT_TRUE(controller->lastRecord());
    EXPECT_EQ(controller->lastRecord()->appBundleIdentifier, editor);
}

TEST_F(ReplaceLastResult, DoesNothingWhileBusy)
{
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"));
    for (const DictationState &busy :
         {DictationState::recording(DictationMode::dictate),
          DictationState::transcribing(DictationMode::dictate),
          DictationState::formatting(DictationMode::dictate),
          DictationState::confirming(*controller->lastRecord()), DictationState::inserting()}) {
        // Puts the controller into the busy state without any real work behind it.
        controller->previewState(busy);
        // previewState has just published a state of its own; clearing the log leaves only what
        // the replacement would add.
        states.clear();
        const auto outcome = replace(QStringLiteral("Hello."));
        EXPECT_TRUE(outcome->succeeded());
        EXPECT_TRUE(states.isEmpty());
        // The busy check comes before the look-up of the focused field, so a refused replacement
        // doesn't even start one.
        EXPECT_EQ(frontmost->lookups.load(), 0);
    }
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_TRUE(inserter->plans.isEmpty());
}

// --- Placement and previews ---

TEST_F(DictationControllerCommands, PlacementDoneClosesOnlyAWaitingCard)
{
    // An error is showing but nothing waits to be placed, so placementDone must not wipe the
    // message.
    controller->previewState(DictationState::error(QStringLiteral("Oops.")));
    states.clear();
    controller->placementDone();
    EXPECT_TRUE(states.isEmpty());

    leaveOnClipboard(QStringLiteral("hi"));
    ASSERT_TRUE(controller->toPlace());
    controller->placementDone();
    EXPECT_FALSE(controller->toPlace());
    EXPECT_EQ(state(), QStringLiteral("idle"));
}

TEST_F(DictationControllerCommands, PreviewStatePublishesTheState)
{
    controller->previewState(DictationState::recording(DictationMode::equation));
    EXPECT_EQ(stateLog(), QStringList {QStringLiteral("recording(equation)")});
}
