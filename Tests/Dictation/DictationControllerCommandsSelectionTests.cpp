/*
 * Drives voice commands from the spoken words to their effect, for three targets: reading text
 * aloud, rewriting the selection, and changing the text in the open result editor. A test sets the
 * focused field or the editor, queues the formatter's answer, and then calls say(), which routes
 * the command. The outcome is read where that target reports it: the speaker and the card's note,
 * the inserter and the error message, or the editor's lists of edits and failures. The formatter's
 * script must be filled before say(), since its answers are used up as requests arrive.
 */
#include "CommandsFixture.h"

#include "Insertion/MathSpeech.h"
#include "Support/FakeFailure.h"
#include "Support/FakeResultEditing.h"
#include "Validation/KaTeXEngine.h"

#include <QSet>

// Commands on what the user sees rather than on the last insertion: reading back, rewriting the
// selection, and changing the text of the open result editor by voice.

using namespace CommandsTesting;

namespace {

const QString nothingToRead
    = QStringLiteral("Nothing to read yet. Dictate something first, or select text.");
const QString readingBack = QStringLiteral("Reading it back. Press the key to stop.");

// A focused field of which only the selection is set; everything else about it keeps its default.
Destination selecting(const QString &text)
{
    Destination field;
    field.selectedText = text;
    return field;
}

} // namespace

// --- Read back ---

TEST_F(DictationControllerCommands, ReadBackChoosesWhatToRead)
{
    // The expected speech is worked out by the same converter rather than written out, so the
    // cases test which text is chosen and how it is treated, not the wording of spoken math.
    const MathSpeech speech(KaTeXEngine::shared());
    FormatResult bareExpression = FakeFormatter::math(QStringLiteral("x^2"));
    // Drops the delimiters the fake puts round an equation, so the output is the plain "x^2" and
    // nothing in the text itself marks it as math.
    bareExpression.text = QStringLiteral("x^2");
    const FormatResult proseWithDollars = FakeFormatter::proseAround(
        QStringLiteral("Let "), QStringLiteral("x^2"), QStringLiteral(" be big."));
    struct Case
    {
        const char *name;
        std::optional<QString> selected;
        FormatResult last;
        QString spoken;
    };
    // The selection wins over the last result unless it is blank: " \n " falls through to "Hello
    // there.", while "  Good day.\n" is read without its outer spaces.
    const QList<Case> cases {
        {"a blank selection reads the last result", QStringLiteral(" \n "),
         FakeFormatter::prose(QStringLiteral("Hello there.")), QStringLiteral("Hello there.")},
        {"a selection is trimmed", QStringLiteral("  Good day.\n"),
         FakeFormatter::prose(QStringLiteral("Hello.")), QStringLiteral("Good day.")},
        {"a bare expression is read as LaTeX", std::nullopt, bareExpression,
         speech.words(QStringLiteral("x^2"))},
        {"prose with dollars reads the expression in it", std::nullopt, proseWithDollars,
         speech.wordsForText(QStringLiteral("Let $x^2$ be big."))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The selection of the case before must be gone before the next result is dictated, or
        // that dictation would be made with text selected.
        frontmost->focus.reset();
        lastResult(c.last, QStringLiteral("words"));
        // Cleared after the dictation and before the command, so the list holds just what the
        // command had read.
        speaker->spoken.clear();
        if (c.selected)
            frontmost->focus = selecting(*c.selected);
        say(QStringLiteral("read it back"));
        finishWork();
        EXPECT_EQ(routes, QStringList {QStringLiteral("readBack")});
        EXPECT_EQ(speaker->spoken, QStringList {c.spoken});
        EXPECT_EQ(note(), readingBack);
    }
    // Guards the LaTeX case above: if the converter gave back its input, that case would pass even
    // with the raw text being spoken.
    EXPECT_NE(speech.words(QStringLiteral("x^2")), QStringLiteral("x^2"));
}

TEST_F(DictationControllerCommands, ReadBackWithNothingOrNoSpeaker)
{
    // Nothing has been dictated and nothing is selected, so there is neither a selection nor a
    // result to fall back on.
    say(QStringLiteral("read it back"));
    finishWork();
    EXPECT_EQ(note(), nothingToRead);
    EXPECT_TRUE(speaker->spoken.isEmpty());

    // The formatter made nothing of the last words.
    lastDictation(QString(), QStringLiteral("words"));
    say(QStringLiteral("read it back"));
    finishWork();
    EXPECT_EQ(note(), nothingToRead);

    // Without a speaker the card still says it reads; nothing breaks.
    speaker = nullptr;
    rebuild({});
    followRoutes();
    lastDictation(QStringLiteral("Hello."), QStringLiteral("hello"));
    say(QStringLiteral("read it back"));
    finishWork();
    EXPECT_EQ(note(), readingBack);
}

// With no voice to speak, the card says so and what to install, instead of saying it reads for
// as long as the card shows; nothing is spoken.
TEST_F(DictationControllerCommands, ReadBackWithoutAVoiceSaysWhatToInstall)
{
    const QString install = QStringLiteral("No voice is installed. Install the flite voice.");
    speaker->voiceMissing = install;
    // There is text to read here, so the missing voice is what stops the command.
    lastDictation(QStringLiteral("Hello."), QStringLiteral("hello"));
    say(QStringLiteral("read it back"));
    finishWork();
    EXPECT_EQ(note(), install);
    EXPECT_TRUE(speaker->spoken.isEmpty());
    EXPECT_FALSE(DictationController::isInformationalNote(install));

    // Nothing to read stays the first thing to say.
    lastDictation(QString(), QStringLiteral("words"));
    say(QStringLiteral("read it back"));
    finishWork();
    EXPECT_EQ(note(), nothingToRead);
}

// --- Rewriting the selection ---

TEST_F(DictationControllerCommands, RewriteThatComesBackUnchangedIsReported)
{
    const QString unchanged = QStringLiteral(
        "Parlo rewrites and formats text but never solves or simplifies math, so the selection "
        "is unchanged.");
    // The selection is " x + 1 = 2\n" and this answer "\n x + 1 = 2  ". Both trim to "x + 1 = 2",
    // so a change in outer spaces alone counts as no change and isn't inserted.
    FormatResult same = FakeFormatter::prose(QStringLiteral("\n x + 1 = 2  "));
    // Fell back with the same text: the comparison with the selection decides the message before
    // the status does, so this reports "unchanged" and only the different text below reports a
    // rewrite that couldn't be made.
    FormatResult fellBackSame = FakeFormatter::prose(QStringLiteral("x + 1 = 2"));
    fellBackSame.status = FormatResult::Status::fellBack;
    FormatResult fellBackOther = FakeFormatter::prose(QStringLiteral("x = 1"));
    fellBackOther.status = FormatResult::Status::fellBack;
    struct Case
    {
        const char *name;
        FakeFormatter::Scripted answer;
        QString message;
    };
    const QList<Case> cases {
        {"same but for spaces", same, unchanged},
        {"same and fell back", fellBackSame, unchanged},
        {"fell back", fellBackOther,
         QStringLiteral(
             "Couldn't rewrite the selection, so it is unchanged. Try saying it another way.")},
        {"failed", FakeFailure::make(QStringLiteral("Quota exceeded.")),
         QStringLiteral("Couldn't rewrite the selection: Quota exceeded. It is unchanged.")},
    };
    frontmost->focus = selecting(QStringLiteral(" x + 1 = 2\n"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formatter->script.push_back(c.answer);
        say(QStringLiteral("rewrite it neatly"));
        finishWork();
        EXPECT_EQ(routes.last(), QStringLiteral("selection"));
        EXPECT_EQ(error(), c.message);
        // Neither typed nor copied: a failed rewrite leaves the user's clipboard alone as well as
        // the selection.
        EXPECT_TRUE(inserter->plans.isEmpty());
        EXPECT_TRUE(inserter->copies.isEmpty());
    }
}

TEST_F(DictationControllerCommands, RewriteInsertsTheAnswerOverTheSelection)
{
    frontmost->focus = selecting(QStringLiteral("hi all"));
    formatter->script.push_back(FakeFormatter::prose(QStringLiteral("Good morning, team.")));
    say(QStringLiteral("make this formal"));
    finishWork();
    EXPECT_EQ(routes, QStringList {QStringLiteral("selection")});
    ASSERT_EQ(formatter->requests.size(), 1u);
    const FormatRequest &request = formatter->requests.front();
    // The spoken words go in as the instruction and the selected text as what is to be edited;
    // mixing them up would rewrite the command itself.
    EXPECT_EQ(request.transcript, QStringLiteral("make this formal"));
    EXPECT_EQ(request.mode, DictationMode::dictate);
    EXPECT_EQ(request.editing, QStringLiteral("hi all"));
    EXPECT_EQ(request.delimiterStyle, controller->settings().delimiterStyle);
    EXPECT_EQ(request.notationNotes, controller->settings().formatterNotes());
    EXPECT_TRUE(request.corrections.isEmpty());
    EXPECT_FALSE(request.dictationID);
    // Inserting over a selection replaces it, so there is no old text to take out first.
    EXPECT_EQ(inserter->undos, 0);
    // Only the first three states are compared, because the insertion adds its own after them.
    EXPECT_EQ(stateLog().mid(0, 3),
              (QStringList {"recording(auto)", "transcribing(auto)", "formatting(auto)"}));
    EXPECT_EQ(handedText(), QStringLiteral("Good morning, team."));
    const std::optional<DictationRecord> record = insertedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->note, QStringLiteral("Rewrote the selected text."));
    EXPECT_EQ(record->transcript, QStringLiteral("make this formal"));
    EXPECT_EQ(record->output, QStringLiteral("Good morning, team."));
}

// Escape while the rewrite is formatted ends it: no state of its own follows the Escape's.
TEST_F(DictationControllerCommands, CancelledRewriteShowsNothingMore)
{
    frontmost->focus = selecting(QStringLiteral("hi all"));
    formatter->delaySeconds = 1;
    say(QStringLiteral("make this formal"));
    // Half of the formatter's 1 s, so Escape arrives while the request is still running.
    advance(0.5);
    // Forgets the states up to here, so the comparison below shows exactly what Escape and
    // anything after it published.
    states.clear();
    send(HotkeyEvent::escape());
    // Goes on to 1.5 s, past the moment the answer would have come, so a late state or insertion
    // would be seen.
    advance(1);
    EXPECT_EQ(stateLog(), QStringList {QStringLiteral("idle")});
    EXPECT_EQ(formatter->cancelledCalls, 1);
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_TRUE(inserter->copies.isEmpty());
}

// --- The result editor ---

TEST_F(DictationControllerCommands, VoiceEditInTheEditor)
{
    FakeResultEditing open;
    controller->resultEditor = &open;
    FormatResult fellBack = FakeFormatter::prose(QStringLiteral("x"));
    fellBack.status = FormatResult::Status::fellBack;
    struct Case
    {
        const char *name;
        QString text;
        FakeFormatter::Scripted answer;
        DictationMode mode;
        QString editing;
        QStringList edits;
        QStringList failures;
    };
    // Text that is one whole equation is sent without its delimiters: " $$ x^2 $$ " becomes "x^2"
    // in equation mode, and the answer returns to the editor as "$$x^3$$". Math inside a sentence
    // keeps the text in dictate mode, dollars included.
    const QList<Case> cases {
        {"an equation sends its LaTeX",
         QStringLiteral(" $$ x^2 $$ "),
         FakeFormatter::math(QStringLiteral("x^3")),
         DictationMode::equation,
         QStringLiteral("x^2"),
         {QStringLiteral("$$x^3$$")},
         {}},
        {"prose sends the whole text",
         QStringLiteral("Let $x$ be."),
         FakeFormatter::prose(QStringLiteral("Let y be.")),
         DictationMode::dictate,
         QStringLiteral("Let $x$ be."),
         {QStringLiteral("Let y be.")},
         {}},
        {"fell back",
         QStringLiteral("Hi."),
         fellBack,
         DictationMode::dictate,
         QStringLiteral("Hi."),
         {},
         {QStringLiteral("Couldn't make that change. Try saying it another way, or type it.")}},
        {"failed",
         QStringLiteral("Hi."),
         FakeFailure::make(QStringLiteral("Quota exceeded.")),
         DictationMode::dictate,
         QStringLiteral("Hi."),
         {},
         {QStringLiteral("Couldn't make that change: Quota exceeded.")}},
    };
    // Kept across the cases, so an id used again by a later press is caught.
    QSet<QString> dictationIDs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open.text = c.text;
        // The editor and the formatter are shared by all cases; without clearing, the count of one
        // request and the lists compared below would include earlier presses.
        open.edits.clear();
        open.failures.clear();
        formatter->requests.clear();
        formatter->script.push_back(c.answer);
        say(QStringLiteral("change it"));
        finishWork();
        EXPECT_EQ(routes.last(), QStringLiteral("editor"));
        ASSERT_EQ(formatter->requests.size(), 1u);
        const FormatRequest &request = formatter->requests.front();
        EXPECT_EQ(request.mode, c.mode);
        EXPECT_EQ(request.editing, c.editing);
        EXPECT_EQ(request.delimiterStyle, DelimiterStyle::dollar);
        // The id of this press's recording: a new one each time.
        ASSERT_TRUE(request.dictationID);
        // fromString gives a null id for text that isn't a UUID, so this checks the form as well
        // as the presence.
        EXPECT_FALSE(QUuid::fromString(*request.dictationID).isNull());
        EXPECT_FALSE(dictationIDs.contains(*request.dictationID));
        dictationIDs.insert(*request.dictationID);
        EXPECT_EQ(open.edits, c.edits);
        EXPECT_EQ(open.failures, c.failures);
        // A failure is told to the editor alone: even after "Quota exceeded." the controller is
        // idle, not in an error state.
        EXPECT_EQ(controller->state(), DictationState::idle());
    }
    // The editor holds the text being changed, so nothing may reach the application behind it.
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_EQ(inserter->undos, 0);
}

TEST_F(DictationControllerCommands, VoiceEditCancelledOrAfterTheEditorClosedTellsNobody)
{
    FakeResultEditing open;
    open.text = QStringLiteral("Hi.");
    controller->resultEditor = &open;
    // Keeps the answer pending when say() returns, which leaves time to press Escape or close the
    // editor first.
    formatter->delaySeconds = 1;
    say(QStringLiteral("change it"));
    send(HotkeyEvent::escape());
    advance(1);
    EXPECT_EQ(formatter->cancelledCalls, 1);
    EXPECT_EQ(state(), QStringLiteral("idle"));
    EXPECT_TRUE(open.edits.isEmpty());
    EXPECT_TRUE(open.failures.isEmpty());

    say(QStringLiteral("change it"));
    controller->resultEditor = nullptr; // the editor closes while the formatter works
    // The answer arrives with no editor set any more. It is dropped: the closed editor hears
    // nothing, and the text isn't inserted elsewhere instead.
    advance(1);
    finishWork();
    EXPECT_TRUE(open.edits.isEmpty());
    EXPECT_TRUE(open.failures.isEmpty());
    EXPECT_EQ(controller->state(), DictationState::idle());
}
