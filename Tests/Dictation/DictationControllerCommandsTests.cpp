/*
 * Tests replacing the last result and closing the placement card by writing a finished dictation
 * straight into the controller's internals, with no recording or formatting. A test seeds the
 * result, sets the front application and the inserter's abilities, then runs replaceLastResult and
 * looks at what was handed on. The helpers accept an insertion that was performed, one still
 * pending, or text left on the clipboard, so the checks hold in each of these. Time is the test
 * clock's: the age of a result and the pause after an undo pass only when a test advances it.
 */
#include "Support/ControllerFixture.h"
#include "Support/FakeFailure.h"

#include "Insertion/MathSpeech.h"
#include "Platform/PasteboardInserter.h"
#include "Support/Json.h"
#include "Validation/KaTeXEngine.h"

#include <QPromise>

// Voice commands on the last result, rewriting the selection, and replacing the last result from
// the result editor. The handlers are called directly with a token of the test's own, which
// stands for Escape.

using AsyncTesting::observe;
using AsyncTesting::Outcome;

namespace {

const QString editor = QStringLiteral("org.gnome.TextEditor");
const QString terminal = QStringLiteral("org.gnome.Terminal");

// A plan that pastes "Let " and then types "x" as keys. Its two steps make the result one that
// can't be taken out in place.
InsertionPlan twoSteps()
{
    return InsertionPlan {{InsertionStep::paste(QStringLiteral("Let ")),
                           InsertionStep::keys({KeyAction::text(QStringLiteral("x"))})},
                          QStringLiteral("Let x"),
                          std::nullopt,
                          true};
}

// Joins the texts of the paste steps with "|", so that an unwanted second paste shows up in a
// comparison. Key steps are left out: twoSteps() gives just "Let ".
QString pastedText(const InsertionPlan &plan)
{
    QStringList texts;
    for (const InsertionStep &step : plan.steps)
        if (const auto *paste = step.as<InsertionStep::Paste>())
            texts.append(paste->text);
    return texts.join(QLatin1Char('|'));
}

class Editor : public ResultEditing
{
public:
    QString editorText() const override { return text; }
    bool takesDictation() const override { return true; }
    void voiceEdited(const QString &edited) override { edits.append(edited); }
    void voiceEditFailed(const QString &message) override { failures.append(message); }

    QString text;
    QStringList edits;
    QStringList failures;
};

} // namespace

// Holds the seeding and reading helpers for a controller whose last dictation is made up. Seeding
// replaces the record, the insertion and the editable text together, because the controller keeps
// them apart and a test with only some of them set would describe a state no dictation leaves.
class PendingCommands : public ControllerFixture
{
protected:
    // lastDictation() doesn't set the target application, so it is given here; a test of its
    // absence has to clear it.
    PendingCommands() { internals().targetApp() = editor; }

    // A finished dictation inserted as `plan` into `app`, `secondsAgo` seconds from now.
    void lastDictation(const QString &output, const QString &transcript, double secondsAgo = 1,
                       std::optional<InsertionPlan> plan = std::nullopt,
                       std::optional<QString> app = editor)
    {
        DictationRecord record;
        record.id = QUuid::createUuid();
        record.transcript = transcript;
        record.output = output;
        record.appBundleIdentifier = app;
        // Remembered so that insertedRecord() can tell this record from one published later.
        seeded = record.id;
        internals().setLastRecord(record);
        // Without a plan of its own the result counts as one paste of the whole output, the kind
        // that can be replaced in place.
        const InsertionPlan inserted = plan.value_or(InsertionPlan::pasting(output));
        // The insertion is stamped with the present time and with "Before: " as the text in front
        // of it, which a replacement is later fitted to.
        internals().lastInsertion() = DictationController::LastInsertion {
            inserted, inserted, app, clock->now(), QStringLiteral("Before: ")};
        internals().lastEditable() = output;
        // Only now does time pass, after the stamp was taken, so the result is exactly secondsAgo
        // old. Advancing first would make it brand new in every test.
        advance(secondsAgo);
    }

    void lastEquation(const QStringList &spans, const QString &output)
    {
        lastDictation(output, QStringLiteral("x squared"));
        DictationRecord record = *controller->lastRecord();
        record.mode = DictationMode::equation;
        record.spans = spans;
        internals().setLastRecord(record);
    }

    // Takes over the task, starts observing it and lets ready work run. The task may still be
    // waiting when this returns, so callers look at the outcome's ended flag before relying on its
    // result.
    template<typename T> std::shared_ptr<Outcome<T>> run(QCoro::Task<T> &&task)
    {
        auto outcome = observe(std::move(task));
        settle();
        return outcome;
    }

    // The plan handed to the insertion: the one the inserter performed, or, when the insertion
    // performed nothing, the plan still pending for it.
    std::optional<InsertionPlan> handedPlan()
    {
        // A performed plan comes before a pending one, and the latest before earlier ones.
        if (!inserter->plans.isEmpty())
            return inserter->plans.last();
        return internals().pendingPlan();
    }
    // The text of the handed plan, or the text left on the clipboard when the insertion put it
    // there instead of typing it.
    QString handedText()
    {
        // The clipboard is looked at only when there is no plan. With neither, the text is a null
        // string, which an expected text doesn't match.
        if (const auto plan = handedPlan())
            return pastedText(*plan);
        return inserter->copies.isEmpty() ? QString() : inserter->copies.last();
    }
    // The record the insertion published, when it published one.
    std::optional<DictationRecord> insertedRecord() const
    {
        const auto &record = controller->lastRecord();
        // Compared by id, not by content, since a replacement may carry over parts of the seeded
        // record. Before any seeding the remembered id is null, so a record with a real id counts
        // as published.
        if (record && record->id != seeded)
            return record;
        return std::nullopt;
    }

    std::optional<QString> note() const
    {
        const DictationRecord *record = controller->state().record();
        return record ? record->note : std::nullopt;
    }
    std::optional<QString> error() const { return controller->state().message(); }

    CancelSource escape;
    QUuid seeded;
};

TEST_F(PendingCommands, CanReplaceLastInPlace)
{
    struct Case
    {
        const char *name;
        double secondsAgo;
        std::optional<InsertionPlan> plan;
        std::optional<QString> insertedInto;
        std::optional<QString> frontmostNow;
        bool inPlace;
    };
    // The age is compared inclusively, 300 s passing and 301 s failing, and the applications as
    // optionals: two empty ones are equal, an empty and a set one aren't.
    const QList<Case> cases {
        {"at the window's end", 300, {}, editor, editor, true},
        {"after the window", 301, {}, editor, editor, false},
        {"several steps", 1, twoSteps(), editor, editor, false},
        {"another application in front",
         1,
         {},
         editor,
         QStringLiteral("org.mozilla.firefox"),
         false},
        {"both unknown", 1, {}, std::nullopt, std::nullopt, true},
        {"one unknown", 1, {}, std::nullopt, editor, false},
        {"a terminal, where no undo can be sent", 1, {}, terminal, terminal, false},
    };
    // Asked before anything is seeded: with no last insertion there is nothing to take out.
    EXPECT_FALSE(controller->canReplaceLastInPlace());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frontmost->bundleIdentifier = c.frontmostNow;
        inserter->undoPossible = c.frontmostNow != terminal;
        // The controller is shared by the cases, but each seeding stamps a new insertion, so the
        // 301 s of one case don't add to the age in the next.
        lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"), c.secondsAgo, c.plan,
                      c.insertedInto);
        EXPECT_EQ(controller->canReplaceLastInPlace(), c.inPlace);
        // Holds for every row, since whether the text can be edited is separate from where the
        // edit can go.
        EXPECT_TRUE(controller->lastResultIsEditable());
    }
}

class ReplaceLastResult : public PendingCommands
{
protected:
    std::shared_ptr<Outcome<void>> replace(const QString &with)
    {
        auto outcome = run(controller->replaceLastResult(with));
        // Ends on either event because an in-place replacement stops at its pause after the undo,
        // and only the calling test advances the clock past that.
        AsyncTesting::runUntil([&] { return outcome->ended || inserter->undos > 0; });
        settle();
        return outcome;
    }
};

TEST_F(ReplaceLastResult, InPlaceTakesTheOldTextOutFirst)
{
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"), 300);
    // Replacing is refused while the controller is busy, so the test starts from a state known to
    // be idle.
    controller->previewState(DictationState::idle());
    const auto outcome = replace(QStringLiteral("Hello, $x$."));
    EXPECT_EQ(inserter->undos, 1);
    // Between the undo and the end of the pause there is no plan at all, neither performed nor
    // pending.
    EXPECT_FALSE(handedPlan());
    advance(0.15);
    AsyncTesting::runUntil([&] { return outcome->ended; });
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(internals().targetApp(), editor);
    ASSERT_TRUE(handedPlan());
    EXPECT_EQ(handedText(), QStringLiteral("Hello, $x$."));
    // Two ends are accepted: the insertion has published its record, or it is still under way and
    // the same facts are read from the pending values.
    if (const auto record = insertedRecord()) {
        EXPECT_EQ(record->note, QStringLiteral("Replaced with your edit."));
        EXPECT_EQ(record->transcript, QStringLiteral("hi"));
        EXPECT_EQ(record->spans, QStringList {QStringLiteral("x")});
        EXPECT_EQ(record->totalSeconds, 0);
    } else {
        EXPECT_EQ(internals().pendingEditable(), QStringLiteral("Hello, $x$."));
        EXPECT_TRUE(internals().pendingKeepsCase());
        // The context stored with the old insertion is passed on, because the new text goes to the
        // same spot.
        EXPECT_EQ(internals().pendingBefore(), QStringLiteral("Before: "));
        EXPECT_EQ(state(), QStringLiteral("inserting"));
    }
}

TEST_F(ReplaceLastResult, TooLateIsInsertedAfresh)
{
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"), 301);
    const auto outcome = replace(QStringLiteral("Hello."));
    // No undo was sent, so there is no pause to wait out and the task has already ended.
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_EQ(handedText(), QStringLiteral("Hello."));
    // A record exists only once the insertion has published one, so the note is checked just in
    // that case.
    if (const auto record = insertedRecord()) {
        EXPECT_EQ(record->note, QStringLiteral("Inserted your edit."));
    }
}

TEST_F(ReplaceLastResult, SwitchingAppsDuringTheLookupSendsNoUndo)
{
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"));
    ASSERT_TRUE(controller->canReplaceLastInPlace());
    // Switches applications from within the look-up: the check before the call still says the
    // result can be replaced, and the later one must say it can't.
    frontmost->onLookup = [this] { frontmost->bundleIdentifier = QStringLiteral("code"); };
    const auto outcome = replace(QStringLiteral("Hello."));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(inserter->undos, 0);
    // The edit still targets the last result's application, so the insertion, finding another
    // one in front, leaves it on the clipboard.
    EXPECT_EQ(internals().targetApp(), editor);
    EXPECT_EQ(handedText(), QStringLiteral("Hello."));
}

TEST_F(ReplaceLastResult, InATerminalTheEditIsInsertedAfreshWithoutUndo)
{
    frontmost->bundleIdentifier = terminal;
    inserter->undoPossible = false;
    // The terminal is named as the place of the insertion too; with the default, the applications
    // would differ and the test would no longer be about the terminal.
    lastDictation(QStringLiteral("ls"), QStringLiteral("ls"), 1, {}, terminal);
    const auto outcome = replace(QStringLiteral("ls -l"));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_EQ(handedText(), QStringLiteral("ls -l"));
    if (const auto record = insertedRecord()) {
        EXPECT_EQ(record->note, QStringLiteral("Inserted your edit."));
    }
}

TEST_F(ReplaceLastResult, ARefusedUndoKeepsTheEditOnTheClipboard)
{
    // The terminal came to the front only after the editor offered to replace.
    frontmost->bundleIdentifier = terminal;
    lastDictation(QStringLiteral("ls"), QStringLiteral("ls"), 1, {}, terminal);
    // Queues one failure for the next undo. The inserter hasn't said beforehand that it can't
    // undo, so the controller tries and has to deal with the exception.
    inserter->undoFailures = {std::make_exception_ptr(PasteboardInserter::UndoRefused())};
    const auto outcome = replace(QStringLiteral("ls -l"));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(error(),
              PasteboardInserter::UndoRefused().description()
                  + QStringLiteral(" Your edit wasn't inserted; it's on the clipboard."));
    // After a refused undo the old text is still in place, so inserting the edit as well would
    // leave both; it goes to the clipboard alone.
    EXPECT_FALSE(handedPlan());
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("ls -l")});
}

TEST_F(ReplaceLastResult, WithNothingBeforeTargetsTheFrontmostApplication)
{
    // Clears what the constructor set, so the target found below can only have come from the
    // application in front.
    internals().targetApp() = std::nullopt;
    const auto outcome = replace(QStringLiteral("Hello."));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(internals().targetApp(), editor);
    EXPECT_EQ(inserter->undos, 0);
}

TEST_F(ReplaceLastResult, DoesNothingWhileBusy)
{
    // Seeded before the loop because the confirming state below is built from the last record,
    // which has to exist.
    lastDictation(QStringLiteral("Hi."), QStringLiteral("hi"));
    for (const DictationState &busy :
         {DictationState::recording(DictationMode::dictate),
          DictationState::transcribing(DictationMode::dictate),
          DictationState::formatting(DictationMode::dictate),
          DictationState::confirming(*controller->lastRecord()), DictationState::inserting()}) {
        controller->previewState(busy);
        // Drops the state previewState published, so the list shows only what the replacement
        // itself would publish.
        states.clear();
        const auto outcome = replace(QStringLiteral("Hello."));
        EXPECT_TRUE(outcome->succeeded());
        EXPECT_TRUE(states.isEmpty());
        // Seeding writes the internals and looks nothing up, so the count stays at zero through
        // all five states unless a refused replacement starts a look-up.
        EXPECT_EQ(frontmost->lookups.load(), 0);
    }
    EXPECT_EQ(inserter->undos, 0);
}

// --- Placement and previews ---

TEST_F(PendingCommands, PlacementDoneClosesOnlyAWaitingCard)
{
    // An error card has nothing waiting to be placed, so closing a placement must leave it as it
    // is and publish nothing.
    controller->previewState(DictationState::error(QStringLiteral("Oops.")));
    states.clear();
    controller->placementDone();
    EXPECT_TRUE(states.isEmpty());

    DictationRecord record;
    record.output = QStringLiteral("Hi.");
    // Sets the waiting placement directly, in place of an insertion that found another application
    // in front.
    internals().setToPlace(Placement {record, Placement::Reason::appChanged});
    controller->placementDone();
    EXPECT_FALSE(controller->toPlace());
}

TEST_F(PendingCommands, PreviewStatePublishesTheState)
{
    controller->previewState(DictationState::recording(DictationMode::equation));
    EXPECT_EQ(stateLog(), QStringList {QStringLiteral("recording(equation)")});
}
