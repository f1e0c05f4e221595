/*
 * Each test puts a result in through the fixture, speaks a command phrase, then checks how many
 * undos reached the inserter, which message the controller shows and whether the last result
 * survives. The front application, the clock and the inserter are shared fixture state that the
 * tests change between steps, so order matters: the application set before the dictation is where
 * the result goes, and the one set before or during the command is where an undo would land.
 * Refused commands must leave the earlier result as it was.
 */
#include "CommandsFixture.h"

#include "Platform/PasteboardInserter.h"

#include <functional>

// Taking the last result back ("undo that") and putting back the words as spoken ("use my
// words"), said after a real dictation.

using namespace CommandsTesting;

namespace {

const QString nothingToTakeBack
    = QStringLiteral("Nothing to take back: Parlo hasn't inserted anything here recently.");
const QString useMyWordsRefusal
    = QStringLiteral("Say \u201Cuse my words\u201D right after a dictation, in the same app.");

} // namespace

// --- Undo ---

TEST_F(DictationControllerCommands, UndoTableOfSituations)
{
    struct Case
    {
        const char *name;
        // Includes the 2 s the command itself takes, so the loop advances the clock only by the
        // rest: for 120 it waits 118 s, then 1.5 s held and 0.5 s recognising reach 120.
        double secondsAgo; // from the insertion to the command's words recognised
        // Takes the fixture as an argument because each row runs on its own instance.
        std::function<void(DictationControllerCommands &)> lastDictation;
        int undos;
        QString note;
        bool keepsLastInsertion;
    };
    const auto intoTheEditor = [](DictationControllerCommands &f) {
        f.lastDictation(QStringLiteral("Hello."), QStringLiteral("hello"));
    };
    const auto intoFirefox = [&](DictationControllerCommands &f) {
        f.frontmost->bundleIdentifier = firefox;
        intoTheEditor(f);
    };
    const auto typedIntoDocs = [](DictationControllerCommands &f) {
        f.frontmost->focus = docsPage();
        f.lastEquation({QStringLiteral("x^2")});
    };
    // The first two rows pin the time limit from both sides: at 120 s the undo is still sent, at
    // 121 s it is refused. A refused row keeps the last insertion.
    const QList<Case> cases {
        {"at the window's end", 120, intoTheEditor, 1,
         QStringLiteral("Removed your last dictation."), false},
        {"after the window", 121, intoTheEditor, 0, nothingToTakeBack, true},
        {"into another application", 1, intoFirefox, 0, nothingToTakeBack, true},
        {"of several steps", 1, typedIntoDocs, 0,
         QStringLiteral(
             "That one has several parts, so press Ctrl+Z to take it back step by step."),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row, so that no insertion, route or stored record carries over
        // from the row before.
        DictationControllerCommands f;
        c.lastDictation(f);
        // The command is spoken in the editor whatever the row did, which is what sets the Firefox
        // row's insertion apart from the front application.
        f.frontmost->bundleIdentifier = editor;
        // Clears the page set by the several-step row, so its refusal has to come from what was
        // remembered about the insertion.
        f.frontmost->focus.reset();
        // Held 1.5 s and recognised in 0.5 s.
        f.advance(c.secondsAgo - 2);
        f.say(QStringLiteral("undo that"), 1.5, 0.5);
        f.finishWork();
        EXPECT_EQ(f.routes, QStringList {QStringLiteral("undoLast")});
        EXPECT_EQ(f.inserter->undos, c.undos);
        EXPECT_EQ(f.note(), c.note);
        EXPECT_EQ(f.controller->lastResultIsEditable(), c.keepsLastInsertion);
        ASSERT_TRUE(f.controller->state().record());
        const DictationRecord &record = *f.controller->state().record();
        EXPECT_EQ(record.transcript, QStringLiteral("undo that"));
        EXPECT_EQ(record.output, QString());
        EXPECT_EQ(record.appBundleIdentifier, editor);
        EXPECT_EQ(record.transcribeSeconds, 0.5);
        // 1.5 s held plus 0.5 s recognising; the wait since the dictation is not counted.
        EXPECT_EQ(record.totalSeconds, 2);
        // Command records reach neither the history nor the last record.
        EXPECT_EQ(f.controller->lastRecord()->id, f.last);
        const DictationRecords stored = f.storedRecords();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored.front().id, f.last);
    }
}

// A successful undo uses up the last insertion, so the count stays at 1 and the result is no
// longer editable.
TEST_F(DictationControllerCommands, SecondUndoFindsNothing)
{
    lastDictation(QStringLiteral("Hello."), QStringLiteral("hello"));
    say(QStringLiteral("undo that"));
    finishWork();
    say(QStringLiteral("undo that"));
    finishWork();
    EXPECT_EQ(inserter->undos, 1);
    EXPECT_TRUE(note()->startsWith(QStringLiteral("Nothing to take back: ")));
    EXPECT_FALSE(controller->lastResultIsEditable());
}

TEST_F(DictationControllerCommands, UndoSendsNothingWhenTheUserSwitchedApps)
{
    keepFocusIn(editor);
    lastDictation(QStringLiteral("Hello."), QStringLiteral("hello"));
    // Split into start and stop so that the front application can change while the command is
    // still being spoken.
    startSaying(QStringLiteral("undo that"));
    // The user moves on before the command's words are recognised.
    frontmost->bundleIdentifier = firefox;
    stopSaying();
    finishWork();
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_EQ(note(), QStringLiteral("You switched apps, so nothing was taken back."));
    EXPECT_TRUE(controller->lastResultIsEditable());
}

TEST_F(DictationControllerCommands, UndoInATerminalEndsWithTheRefusal)
{
    frontmost->bundleIdentifier = terminal;
    lastDictation(QStringLiteral("ls"), QStringLiteral("ls"));
    // The refused attempt still counts in undos, so the 1 below means tried, not taken back; the
    // result stays editable.
    inserter->undoFailures = {std::make_exception_ptr(PasteboardInserter::UndoRefused())};
    say(QStringLiteral("undo that"));
    finishWork();
    EXPECT_EQ(inserter->undos, 1);
    EXPECT_EQ(note(), PasteboardInserter::UndoRefused().description());
    EXPECT_TRUE(controller->lastResultIsEditable());
}

// --- Use my words ---

TEST_F(DictationControllerCommands, UseMyWordsRefusesWithoutARecentSpokenDictation)
{
    // The last result was typed in the result editor: no words were spoken for it.
    const auto replacing = AsyncTesting::observe(controller->replaceLastResult("Hello."));
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return replacing->ended; }));
    // Makes sure the replacement really went in, so the refusal below is not simply for want of a
    // last result.
    ASSERT_EQ(inserter->plans.size(), 1);
    say(QStringLiteral("use my words"));
    finishWork();
    EXPECT_EQ(error(), useMyWordsRefusal);
    EXPECT_EQ(inserter->undos, 0);

    // The last result went in as several steps.
    frontmost->focus = docsPage();
    lastEquation({QStringLiteral("x^2")});
    say(QStringLiteral("use my words"));
    finishWork();
    EXPECT_EQ(error(), useMyWordsRefusal);
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_TRUE(inserter->plans.isEmpty());
}

TEST_F(DictationControllerCommands, UseMyWordsPutsBackTheTidiedWordsAfterThePause)
{
    // Text before the insertion point makes the handed words start in lower case, while the record
    // keeps the capital.
    typeAfter(QStringLiteral("She said "));
    lastDictation(QStringLiteral("Hello, World!"), QStringLiteral("hello world"));
    startSaying(QStringLiteral("use my words"));
    stopSaying(0.25);
    EXPECT_EQ(routes, QStringList {QStringLiteral("useMyWords")});
    waitFor([&] { return inserter->undos == 1; });
    // Escape during the pause changes nothing: the old text is already out.
    send(HotkeyEvent::escape());
    // Brackets the pause between undo and insertion: nothing is handed over at 0.14 s, and the
    // insertion may go ahead by 0.16 s.
    advance(0.14);
    EXPECT_TRUE(inserter->plans.isEmpty());
    advance(0.02);
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return insertedRecord().has_value(); }));
    // Fitted to the text that stood before the old result, not to the old result.
    EXPECT_EQ(handedText(), QStringLiteral("hello world."));
    const std::optional<DictationRecord> record = insertedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, QStringLiteral("Put back your exact words."));
    EXPECT_EQ(record->transcript, QStringLiteral("hello world"));
    EXPECT_EQ(record->output, QStringLiteral("Hello world."));
    EXPECT_EQ(record->transcribeSeconds, 0.25);
}

TEST_F(DictationControllerCommands, UseMyWordsChangesNothingWhenUndoCannotBeSent)
{
    keepFocusIn(editor);
    lastDictation(QStringLiteral("Hello."), QStringLiteral("hello"));
    startSaying(QStringLiteral("use my words"));
    frontmost->bundleIdentifier = firefox;
    stopSaying();
    finishWork();
    EXPECT_EQ(error(), QStringLiteral("You switched apps, so your last dictation is unchanged."));
    EXPECT_EQ(inserter->undos, 0);

    // Back in the editor, the same dictation can be tried again, because the first refusal did not
    // use it up.
    frontmost->bundleIdentifier = editor;
    inserter->undoFailures = {std::make_exception_ptr(PasteboardInserter::UndoRefused())};
    say(QStringLiteral("use my words"));
    // Runs well past the pause before an insertion, so one wrongly scheduled after the refused
    // undo would show in the plans.
    advance(1);
    finishWork();
    EXPECT_EQ(error(), PasteboardInserter::UndoRefused().description());
    EXPECT_TRUE(inserter->plans.isEmpty());
}
