#include "DictationControllerFormattingFixture.h"

#include "Formatting/PlainProse.h"

// A dictation whose words are being formatted, or wait for confirmation, when Parlo quits.

using FormattingWords::equation;

// Quitting while the formatter holds the answer: the words are kept in the history (read back
// from the file by a fresh store) and on the clipboard, and a late answer types nothing.
TEST_F(DictationControllerFormatting, AQuitDuringAHeldFormattingKeepsTheDictation)
{
    const QString words = QStringLiteral("x squared plus one over two");
    formatter->delaySeconds = 60;
    startFormatting(words, DictationMode::autoDetect, 0.7);
    ASSERT_EQ(state(), QStringLiteral("formatting(auto)"));
    advance(2);

    const std::optional<DictationRecord> kept = controller->keepAtQuit();

    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->transcript, words);
    EXPECT_EQ(kept->output, PlainProse::tidy(words));
    EXPECT_EQ(kept->status, FormatResult::Status::fellBack);
    EXPECT_EQ(kept->note, DictationController::keptAtQuitNote());
    EXPECT_DOUBLE_EQ(kept->transcribeSeconds, 0.7);
    EXPECT_DOUBLE_EQ(kept->formatSeconds, 2);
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
    startFormatting(words, DictationMode::autoDetect, 0.7);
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
    format(equation, DictationMode::equation);
    ASSERT_TRUE(waitingRecord());
    const QString output = waitingRecord()->output;

    const std::optional<DictationRecord> kept = controller->keepAtQuit();

    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->output, output);
    EXPECT_EQ(kept->transcript, equation);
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
