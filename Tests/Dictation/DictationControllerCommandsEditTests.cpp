#include "CommandsFixture.h"

#include "Platform/PasteboardInserter.h"
#include "Support/FakeFailure.h"

#include <QScopeGuard>
#include <future>

// Editing the last result by voice ("make that …", "change that to …"), said after a real
// dictation with mathematics.

using namespace CommandsTesting;

namespace {

const QString edited = QStringLiteral("Edited your last dictation.");

} // namespace

TEST_F(DictationControllerCommands, EditLastOfAnEquationEditsTheJoinedSpans)
{
    lastEquation({QStringLiteral("x^2"), QStringLiteral("+1")});
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^3")));
    say(QStringLiteral("make that cubed"), 1.0, 0.5);
    EXPECT_EQ(routes, QStringList {QStringLiteral("editLast")});
    waitFor([&] { return inserter->undos == 1; });
    ASSERT_EQ(formatter->requests.size(), 1u);
    const FormatRequest &request = formatter->requests.front();
    EXPECT_EQ(request.transcript, QStringLiteral("make that cubed"));
    EXPECT_EQ(request.mode, DictationMode::equation);
    EXPECT_EQ(request.editing, QStringLiteral("x^2 +1"));
    EXPECT_FALSE(request.dictationID);
    EXPECT_TRUE(request.corrections.isEmpty());
    EXPECT_EQ(stateLog(),
              (QStringList {"recording(auto)", "transcribing(auto)", "formatting(auto)"}));
    // The new text waits for the pause after the undo.
    EXPECT_TRUE(inserter->plans.isEmpty());
    advance(0.15);
    finishWork();
    EXPECT_EQ(handedText(), QStringLiteral("$$x^3$$"));
    const std::optional<DictationRecord> record = insertedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, edited);
    EXPECT_EQ(record->mode, DictationMode::equation);
    EXPECT_EQ(record->spans, QStringList {QStringLiteral("x^3")});
    EXPECT_EQ(record->transcribeSeconds, 0.5);
    EXPECT_EQ(controller->lastEditable(), QStringLiteral("$$x^3$$"));
}

TEST_F(DictationControllerCommands, EditLastOfMixedTextEditsTheOutputAsProse)
{
    lastResult(FakeFormatter::proseAround(QStringLiteral("Let "), QStringLiteral("x"),
                                          QStringLiteral(" be big.")),
               QStringLiteral("let x be big"));
    ASSERT_EQ(controller->lastRecord()->output, QStringLiteral("Let $x$ be big."));
    formatter->script.push_back(FakeFormatter::prose(QStringLiteral("Let y be big.")));
    say(QStringLiteral("change that to y"));
    EXPECT_EQ(routes, QStringList {QStringLiteral("editLast")});
    waitFor([&] { return inserter->undos == 1; });
    EXPECT_EQ(formatter->requests.front().mode, DictationMode::dictate);
    EXPECT_EQ(formatter->requests.front().editing, QStringLiteral("Let $x$ be big."));
    advance(0.15);
    finishWork();
    EXPECT_EQ(handedText(), QStringLiteral("Let y be big."));
}

TEST_F(DictationControllerCommands, EditLastThatCannotBeMadeLeavesTheTextAlone)
{
    struct Case
    {
        const char *name;
        FakeFormatter::Scripted answer;
        QString message;
    };
    FormatResult fellBack = FakeFormatter::prose(QStringLiteral("make that bigger"));
    fellBack.status = FormatResult::Status::fellBack;
    const QList<Case> cases {
        {"fell back", fellBack,
         QStringLiteral(
             "Couldn't make that edit, so your text is unchanged. Try saying it another way.")},
        {"failed", FakeFailure::make(QStringLiteral("Quota exceeded.")),
         QStringLiteral("Couldn't make that edit: Quota exceeded. Your text is unchanged.")},
    };
    lastEquation({QStringLiteral("x")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formatter->script.push_back(c.answer);
        say(QStringLiteral("make that bigger"));
        advance(1);
        finishWork();
        EXPECT_EQ(routes.last(), QStringLiteral("editLast"));
        EXPECT_EQ(error(), c.message);
        EXPECT_EQ(inserter->undos, 0);
        EXPECT_TRUE(inserter->plans.isEmpty());
    }
}

TEST_F(DictationControllerCommands, EditLastSendsNoUndoWhenTheUserSwitchedAppsMeanwhile)
{
    keepFocusIn(editor);
    lastEquation({QStringLiteral("x")});
    formatter->delaySeconds = 2;
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("y")));
    say(QStringLiteral("change that to y"));
    // The command was recognised in the editor; the user moves on while the formatter works.
    frontmost->bundleIdentifier = firefox;
    advance(2.5);
    finishWork();
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_EQ(error(), QStringLiteral("You switched apps, so your last dictation is unchanged."));
}

TEST_F(DictationControllerCommands, EditLastInATerminalEndsWithTheRefusal)
{
    lastEquation({QStringLiteral("x")});
    inserter->undoFailures = {std::make_exception_ptr(PasteboardInserter::UndoRefused())};
    say(QStringLiteral("change that to y"));
    advance(1);
    finishWork();
    EXPECT_EQ(error(),
              QStringLiteral("Couldn't make that edit: ")
                  + PasteboardInserter::UndoRefused().description()
                  + QStringLiteral(" Your text is unchanged."));
    EXPECT_TRUE(inserter->plans.isEmpty());
}

// Escape at any moment of an edit loses no text: either nothing was taken out, or the edit
// goes in. The formatter answers at 1 s after the command's words, the focused field's look-up
// (when it is slow) at 2 s, the pause after Ctrl+Z ends 0.15 s later and the inserter takes 1 s
// more.
struct EscapeMoment
{
    const char *name;
    double at; // seconds after the command's words were recognised
    bool takenOut; // the old text was out before the Escape
    bool slowLookUp = true; // else the look-up answered at once and the pause follows the answer
};

class EscapeDuringEditLast : public DictationControllerCommands,
                             public ::testing::WithParamInterface<EscapeMoment>
{ };

TEST_P(EscapeDuringEditLast, LosesNoText)
{
    const EscapeMoment &moment = GetParam();
    lastEquation({QStringLiteral("x")});
    formatter->delaySeconds = 1;
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("y")));
    inserter->delaySeconds = 1;
    // A slow focused field: its look-up, begun at the press, answers 2 s after the words.
    std::promise<void> answer;
    const std::shared_future<void> answered = answer.get_future().share();
    bool open = false;
    const auto openLookUp = [&] {
        if (!std::exchange(open, true))
            answer.set_value();
    };
    const auto opensAtLast = qScopeGuard(openLookUp);
    if (moment.slowLookUp)
        frontmost->onLookup = [answered] { answered.wait(); };
    else
        open = true;
    say(QStringLiteral("change that to y"));
    const auto answerAt = clock->start(2, openLookUp);
    // Once the formatter and the look-up have answered, Ctrl+Z goes out; the look-up's thread
    // may take a while on a busy machine, so the moment is waited for, not assumed.
    const double answeredAt = moment.slowLookUp ? 2 : 1;
    if (moment.at > answeredAt) {
        advance(answeredAt);
        waitFor([&] { return inserter->undos == 1; });
        advance(moment.at - answeredAt);
    } else {
        advance(moment.at);
    }
    send(HotkeyEvent::escape());
    advance(10);
    waitFor([&] { return workDone() && !controller->state().isBusy(); });

    const bool undone = inserter->undos == 1;
    EXPECT_EQ(undone, moment.takenOut);
    EXPECT_EQ(undone, !inserter->plans.isEmpty()) << "undos " << inserter->undos;
    if (!undone) {
        EXPECT_EQ(state(), QStringLiteral("idle"));
    } else {
        EXPECT_EQ(handedText(), QStringLiteral("$$y$$"));
        EXPECT_EQ(inserter->cancelled, 0);
        EXPECT_EQ(note(), edited);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, EscapeDuringEditLast,
    ::testing::Values(EscapeMoment {"formatting", 0.5, false},
                      EscapeMoment {"lookingUp", 1.5, false}, EscapeMoment {"pausing", 2.1, true},
                      EscapeMoment {"pausingWithoutLookup", 1.1, true, false},
                      EscapeMoment {"inserting", 2.5, true}, EscapeMoment {"afterwards", 10, true}),
    [](const ::testing::TestParamInfo<EscapeMoment> &info) { return info.param.name; });
