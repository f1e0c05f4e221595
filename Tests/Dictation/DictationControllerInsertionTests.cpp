#include "Support/ControllerFixture.h"
#include "Support/FakeFailure.h"

#include "Insertion/DestinationProfiles.h"
#include "Support/Json.h"

#include <QSet>
#include <QThread>
#include <algorithm>

// Inserting a result: the clipboard path and its reasons, the insertion path, the record's
// completion, the history and the sample; paste-again and dismiss.

using AsyncTesting::observe;

namespace {

DictationRecord recordOf(const QString &output, const QString &transcript = {})
{
    DictationRecord record;
    record.id = QUuid::createUuid();
    record.date = QDateTime(QDate(2026, 1, 1), QTime(8, 59), Qt::UTC);
    record.mode = DictationMode::autoDetect;
    record.appBundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    record.transcript = transcript.isEmpty() ? output : transcript;
    record.output = output;
    record.status = FormatResult::Status::ok;
    return record;
}

} // namespace

class DictationControllerInsertion : public ControllerFixture
{
protected:
    DictationControllerInsertion()
    {
        internals().targetApp() = QStringLiteral("org.gnome.TextEditor");
    }

    // Runs insert to its end (the doubles answer at once on virtual time; a second look-up of
    // the field runs on a pool thread).
    void insert(const DictationRecord &record, bool wasConfirmed = false)
    {
        auto outcome = observe(internals().insert(record, wasConfirmed));
        settle();
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }));
        settle();
        ASSERT_TRUE(outcome->succeeded());
    }

    // Brings the controller to a finished first dictation of "Hello there." in the editor.
    void dictateOnce()
    {
        internals().pendingTakesText() = true;
        insert(recordOf(QStringLiteral("Hello there.")));
        ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    }

    // After "Hello there." went in after "Done.", a press whose look-up first reads `read`;
    // `onLookup` runs at each read (given the reads so far). Gives the look-up's answer and the
    // number of reads it made.
    std::pair<std::optional<Destination>, int>
    lookUpAfterAResult(const Destination &read, const std::function<void(int)> &onLookup)
    {
        internals().pendingTakesText() = true;
        internals().pendingBefore() = QStringLiteral("Done.");
        insert(recordOf(QStringLiteral("Hello there.")));
        EXPECT_EQ(inserter->log, QStringList {QStringLiteral("paste(\" Hello there.\")")});

        frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
        frontmost->focus = read;
        const int before = frontmost->lookups;
        frontmost->onLookup = [&] { onLookup(frontmost->lookups - before); };
        send(HotkeyEvent::pressed(DictationMode::autoDetect));
        EXPECT_EQ(state(), "recording(auto)");
        auto destination = observe(internals().awaitDestination(CancelToken {}));
        EXPECT_TRUE(AsyncTesting::runUntil([&] { return destination->ended; }));
        frontmost->onLookup = nullptr;
        if (!destination->succeeded())
            return {std::nullopt, frontmost->lookups - before};
        return {*destination->value, frontmost->lookups - before};
    }

    // The look-up reads `stale` twice, then the field as it became: it gives the latter.
    void expectReadAgainUntilShown(const Destination &stale)
    {
        const auto [destination, reads] = lookUpAfterAResult(stale, [&](int reads) {
            if (reads == 3) {
                Destination shown;
                shown.focusTakesText = true;
                shown.textBeforeCursor = QStringLiteral("Done. Hello there.");
                frontmost->focus = shown;
            }
        });
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->textBeforeCursor, QStringLiteral("Done. Hello there."));
        EXPECT_EQ(reads, 3);
    }

    // The field reads as it did before the result for good, each read taking
    // `readMilliseconds`: the look-up ends with that reading after at most `mostReads` reads.
    void expectStaleReadGivenUp(unsigned long readMilliseconds, int mostReads)
    {
        Destination takenBack;
        takenBack.focusTakesText = true;
        takenBack.textBeforeCursor = QStringLiteral("Done.");
        const auto [destination, reads] = lookUpAfterAResult(
            takenBack, [readMilliseconds](int) { QThread::msleep(readMilliseconds); });
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->textBeforeCursor, QStringLiteral("Done."));
        EXPECT_GE(reads, 1);
        EXPECT_LE(reads, mostReads);
    }

    // Runs paste-again's work to its end; its destination lookup runs on a pool thread.
    void pasteAgainAndWait()
    {
        controller->pasteLastAgain();
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return workDone(); }));
        settle();
    }
};

struct ReasonCase
{
    const char *name;
    bool canType;
    bool passwordField;
    std::optional<QString> frontmost;
    std::optional<bool> takesText;
    Placement::Reason reason;
    const char *note;
};

TEST_F(DictationControllerInsertion, EachReasonLeavesTheResultOnTheClipboardWithItsNote)
{
    const QString editor = QStringLiteral("org.gnome.TextEditor");
    const QString other = QStringLiteral("org.mozilla.firefox");
    const ReasonCase cases[] = {
        {"password field wins over typing refused", false, true, editor, true,
         Placement::Reason::passwordField,
         "Not typed into a password field, so it's on the clipboard."},
        {"app changed wins over nothing focused", true, false, other, false,
         Placement::Reason::appChanged,
         "You switched apps, so it's on the clipboard. Click where it goes and press Ctrl+V."},
        {"typing not allowed", false, false, editor, true, Placement::Reason::notAllowedToType,
         "Parlo isn't allowed to type into other apps yet, so it's on the clipboard. Press "
         "Ctrl+V to paste it."},
        {"nothing focused", true, false, editor, false, Placement::Reason::nothingFocused,
         "Nothing here takes text, so it's on the clipboard. Click where it goes and press "
         "Ctrl+V."},
    };
    for (const ReasonCase &c : cases) {
        SCOPED_TRACE(c.name);
        host->allowsTyping = c.canType;
        host->passwordField = c.passwordField;
        frontmost->bundleIdentifier = c.frontmost;
        Destination nothing;
        nothing.focusTakesText = false;
        frontmost->focus = nothing;
        internals().pendingTakesText() = c.takesText;
        inserter->copies.clear();
        const int historyBefore = int(history->load().size());
        const int samplesBefore = int(sampleSink->samples.size());

        insert(recordOf(QStringLiteral("Hello there.")));

        EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Hello there.")});
        EXPECT_TRUE(inserter->log.isEmpty());
        ASSERT_TRUE(controller->toPlace());
        EXPECT_EQ(controller->toPlace()->reason, c.reason);
        // The card holds the record as it was when placed: its note, no timings yet.
        EXPECT_EQ(controller->toPlace()->record.note, QString::fromUtf8(c.note));
        EXPECT_FALSE(controller->toPlace()->record.insertSeconds);
        ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
        EXPECT_EQ(controller->state().record()->note, QString::fromUtf8(c.note));
        EXPECT_TRUE(controller->state().record()->insertSeconds);
        EXPECT_FALSE(internals().lastInsertion());
        // Words meant for a password field are never kept or shared.
        const int kept = c.reason == Placement::Reason::passwordField ? 0 : 1;
        EXPECT_EQ(history->load().size(), historyBefore + kept);
        EXPECT_EQ(sampleSink->samples.size(), samplesBefore + kept);
        if (c.reason == Placement::Reason::passwordField) {
            EXPECT_FALSE(controller->lastRecord());
        }
        internals().clearPending();
    }
}

// Pasted, but never fetched (a busy application that dropped the paste): the words are not
// passed for typed. They wait on the clipboard, and the card and the record say so.
TEST_F(DictationControllerInsertion, APasteTheTargetNeverTookIsLeftOnTheClipboardAndSaidSo)
{
    internals().pendingTakesText() = true;
    inserter->untaken = 1;
    insert(recordOf(QStringLiteral("Hello there.")));

    EXPECT_EQ(inserter->log, QStringList {QStringLiteral("paste(\"Hello there.\")")});
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Hello there.")});
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::notTaken);
    const QString note = QStringLiteral(
        "The app didn't take the text, so it's on the clipboard. Click where it goes and press "
        "Ctrl+V.");
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    EXPECT_EQ(controller->state().record()->note, note);
    const DictationRecords stored = history->load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front().note, note);
    // Nothing to undo or to fit the next result to.
    EXPECT_FALSE(internals().lastInsertion());

    // The next one that lands is recorded without a note.
    internals().clearPending();
    internals().pendingTakesText() = true;
    insert(recordOf(QStringLiteral("Again.")));
    EXPECT_FALSE(controller->state().record()->note);
    EXPECT_FALSE(controller->toPlace());
}

// A plan of several steps (a web editor's equation between two pastes) that stops partway keeps
// what went in: the rest, and only the rest, waits on the clipboard, and the card and History
// say which words those are. Nothing went in at all: as a paste the target never took.
TEST_F(DictationControllerInsertion, APlanThatStopsPartwayLeavesOnlyTheRestOnTheClipboard)
{
    const QString output = QStringLiteral("The area of a circle is $\\pi r^2$.");
    const InsertionPlan plan {{InsertionStep::paste(QStringLiteral("The area of a circle is")),
                               InsertionStep::keys({KeyAction::text(QStringLiteral(" "))}),
                               InsertionStep::keys({KeyAction::text(QStringLiteral("\u03C0r^2")),
                                                    KeyAction::key(SpecialKey::right)},
                                                   QStringLiteral("$\\pi r^2$")),
                               InsertionStep::paste(QStringLiteral("."))},
                              output,
                              std::nullopt,
                              true};
    const auto stoppedAt = [](qsizetype made) {
        return std::make_exception_ptr(
            TextInserter::PartlyInserted(made, QStringLiteral("The app didn't take it.")));
    };
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        int untaken;
        QString copied;
    };
    const Case cases[] = {
        {"the last paste was dropped", nullptr, 1, QStringLiteral(".")},
        {"stopped before the last paste", stoppedAt(3), 0, QStringLiteral(".")},
        {"stopped before the formula", stoppedAt(1), 0, QStringLiteral(" $\\pi r^2$.")},
    };
    for (const Case &c : cases) {
        internals().clearPending();
        internals().pendingTakesText() = true;
        internals().pendingPlan() = plan;
        inserter->failures = {c.failure};
        inserter->untaken = c.untaken;
        inserter->copies.clear();
        insert(recordOf(output));

        EXPECT_EQ(inserter->copies, QStringList {c.copied}) << c.name;
        const QString note
            = QStringLiteral("Only part of it went in: \u201C%1\u201D didn't, so it's "
                             "on the clipboard. Click where it goes and press "
                             "Ctrl+V.")
                  .arg(c.copied.trimmed());
        ASSERT_EQ(controller->state().kind(), DictationState::Kind::result) << c.name;
        EXPECT_EQ(controller->state().record()->note, note) << c.name;
        EXPECT_EQ(history->load().front().note, note) << c.name;
        EXPECT_EQ(history->load().front().output, output) << c.name;
        EXPECT_FALSE(controller->toPlace()) << c.name;
        EXPECT_FALSE(internals().lastInsertion()) << c.name;
    }

    internals().clearPending();
    internals().pendingTakesText() = true;
    internals().pendingPlan() = plan;
    inserter->failures = {stoppedAt(0)};
    inserter->copies.clear();
    insert(recordOf(output));
    EXPECT_EQ(inserter->copies, QStringList {output});
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::notTaken);
    EXPECT_EQ(history->load().size(), 4);
}

// A result left on the clipboard stays true to its note: a later paste puts it back when done,
// and a later result that takes the clipboard itself turns the first one's note into where to
// find it.
TEST_F(DictationControllerInsertion, ANoteNeverSaysTheClipboardHoldsWordsALaterResultReplaced)
{
    internals().pendingTakesText() = true;
    inserter->untaken = 1;
    insert(recordOf(QStringLiteral("First words.")));
    ASSERT_EQ(inserter->copies, QStringList {QStringLiteral("First words.")});
    const QUuid first = history->load().front().id;
    const QString notTaken = QStringLiteral(
        "The app didn't take the text, so it's on the clipboard. Click where it goes and press "
        "Ctrl+V.");

    // Pasted into a field that may or may not take text: the clipboard comes back afterwards.
    internals().clearPending();
    insert(recordOf(QStringLiteral("Second words.")));
    ASSERT_FALSE(inserter->plans.isEmpty());
    EXPECT_TRUE(inserter->plans.back().restoresClipboard);
    EXPECT_EQ(history->load().back().note, notTaken);

    // Not taken either: these words take the clipboard, and the first note says so.
    internals().clearPending();
    internals().pendingTakesText() = true;
    inserter->untaken = 1;
    insert(recordOf(QStringLiteral("Third words.")));
    EXPECT_EQ(inserter->copies.back(), QStringLiteral("Third words."));
    // The note is changed on the stores' worker.
    history->waitForWrites();
    const DictationRecords stored = history->load();
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const DictationRecord &r) { return r.id == first; });
    ASSERT_NE(found, stored.end());
    EXPECT_EQ(found->note,
              QStringLiteral("A later dictation took its place on the clipboard; "
                             "copy it from History."));
    EXPECT_EQ(stored.front().note, notTaken);
}

// "No field" read at the key press is asked once more before the words go to the clipboard:
// a busy browser shows its focused text area late. Only a field found then is pasted into; a
// second look that cannot tell (a busy bus, a window whose focus is not found) leaves the words
// on the clipboard with the note that says so.
TEST_F(DictationControllerInsertion, NoFieldAtThePressIsLookedUpAgainBeforeCopying)
{
    struct Case
    {
        const char *name;
        std::optional<bool> again;
        bool pasted;
    };
    const Case cases[] = {
        {"a field shows", true, true},
        {"the look cannot tell", std::nullopt, false},
        {"still no field", false, false},
    };
    frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Destination field;
        field.focusTakesText = c.again;
        field.textBeforeCursor = QStringLiteral("Done.");
        frontmost->focus = field;
        internals().pendingTakesText() = false;
        internals().setToPlace(std::nullopt);
        inserter->copies.clear();
        inserter->log.clear();
        const int lookups = frontmost->lookups;
        insert(recordOf(QStringLiteral("Hello there.")));

        EXPECT_EQ(frontmost->lookups, lookups + 1);
        if (c.pasted) {
            EXPECT_TRUE(inserter->copies.isEmpty());
            EXPECT_EQ(inserter->log, QStringList {QStringLiteral("paste(\" Hello there.\")")});
            EXPECT_FALSE(controller->toPlace());
        } else {
            EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Hello there.")});
            EXPECT_TRUE(inserter->log.isEmpty());
            ASSERT_TRUE(controller->toPlace());
            EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::nothingFocused);
            EXPECT_TRUE(controller->state().record()->note.value_or(QString()).contains(
                QStringLiteral("clipboard")));
        }
    }
}

// A field read a moment after the last result went in may not show it yet (a busy browser),
// or a look-up on a busy bus may find no focus at all: the read is made again until it shows
// the field, so the next result is joined to the text as it became.
TEST_F(DictationControllerInsertion, AReadThatDoesNotShowTheLastResultYetIsMadeAgain)
{
    Destination notYet;
    notYet.focusTakesText = true;
    notYet.textBeforeCursor = QStringLiteral("Done.");
    expectReadAgainUntilShown(notYet);
}

TEST_F(DictationControllerInsertion, ALookUpThatFindsNoFocusAfterAResultIsMadeAgain)
{
    expectReadAgainUntilShown(Destination {});
}

// A read that never shows the last result (the user took it back, so the field reads as it
// did before it) is made again only for a moment: a quick application is read a few times, a
// slow one once, and the next text is not held up for seconds either way. Reads are 100 ms
// apart within 400 ms.
TEST_F(DictationControllerInsertion, AQuickReadThatStaysStaleIsMadeAgainOnlyAFewTimes)
{
    expectStaleReadGivenUp(0, 5);
}

TEST_F(DictationControllerInsertion, ASlowReadThatStaysStaleIsNotMadeAgain)
{
    expectStaleReadGivenUp(450, 1);
}

// The same words said twice: the field read before the last paste already ended with them, so
// a read after it may look the same; it is taken at once, not read again for seconds.
TEST_F(DictationControllerInsertion, TheSameWordsTwiceAreNotTakenForAReadFromBeforeThePaste)
{
    internals().pendingTakesText() = true;
    internals().pendingBefore() = QStringLiteral("Done. Hello there.");
    insert(recordOf(QStringLiteral("Hello there.")));

    Destination alike;
    alike.focusTakesText = true;
    alike.textBeforeCursor = QStringLiteral("Done. Hello there.");
    frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    frontmost->focus = alike;
    const int before = frontmost->lookups;
    send(HotkeyEvent::pressed(DictationMode::autoDetect));
    ASSERT_EQ(state(), "recording(auto)");
    auto destination = observe(internals().awaitDestination(CancelToken {}));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return destination->ended; }));
    ASSERT_TRUE(destination->succeeded());
    EXPECT_EQ(destination->value->textBeforeCursor, alike.textBeforeCursor);
    EXPECT_EQ(frontmost->lookups, before + 1);
}

TEST_F(DictationControllerInsertion, CopyOnlyCopiesWithoutReasonNoteOrPlacement)
{
    changeSettings([&](TesselSettings &s) { s.copyOnly = true; });
    internals().pendingTakesText() = true;
    internals().lastInsertion() = DictationController::LastInsertion {};

    insert(recordOf(QStringLiteral("Hello there.")));

    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Hello there.")});
    EXPECT_TRUE(inserter->log.isEmpty());
    EXPECT_FALSE(controller->toPlace());
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    EXPECT_FALSE(controller->state().record()->note);
    EXPECT_FALSE(internals().lastInsertion());
    EXPECT_EQ(history->load().size(), 1);
    EXPECT_EQ(sampleSink->samples.size(), 1);
}

TEST_F(DictationControllerInsertion, InsertedResultIsRecordedOnceWithItsTimingsAndSample)
{
    internals().pendingTakesText() = true;
    internals().pendingBefore() = QStringLiteral("Dear Sam,");
    internals().pendingEditable() = QStringLiteral("Hello there, $x$.");
    internals().recordingID() = QUuid::createUuid();
    internals().lastAudioSeconds() = 2.5;
    internals().releasedAt() = clock->now();
    inserter->delaySeconds = 0.25;
    clock->advance(1.0); // one second passes between release and insertion
    DictationRecord record
        = recordOf(QStringLiteral("Hello there."), QStringLiteral("hello there"));
    record.destination = QStringLiteral("Messages");

    auto outcome = observe(internals().insert(record, false));
    EXPECT_EQ(state(), "inserting");
    advance(0.25);
    ASSERT_TRUE(outcome->succeeded());

    EXPECT_EQ(inserter->log, QStringList {QStringLiteral("paste(\" hello there.\")")});
    EXPECT_TRUE(inserter->copies.isEmpty());
    const DictationRecords stored = history->load();
    ASSERT_EQ(stored.size(), 1);
    const DictationRecord &kept = stored.front();
    EXPECT_EQ(kept.id, record.id);
    EXPECT_DOUBLE_EQ(*kept.insertSeconds, 0.25);
    EXPECT_DOUBLE_EQ(*kept.afterReleaseSeconds, 1.25);
    EXPECT_DOUBLE_EQ(*kept.audioSeconds, 2.5);
    EXPECT_EQ(controller->lastRecord(), kept);
    EXPECT_EQ(controller->state(), DictationState::result(kept));
    EXPECT_EQ(controller->lastEditable(), QStringLiteral("Hello there, $x$."));
    EXPECT_FALSE(internals().pendingEditable());
    EXPECT_FALSE(internals().pendingPlan());
    EXPECT_FALSE(internals().pendingBefore());
    EXPECT_FALSE(internals().pendingTakesText());

    ASSERT_EQ(sampleSink->samples.size(), 1);
    const DictationSample expected(
        DictationSample::Kind::dictation, QStringLiteral("hello there"),
        QStringLiteral("Hello there, $x$."), std::nullopt, QStringLiteral("org.gnome.TextEditor"),
        QStringLiteral("auto"), QStringLiteral("en"), QStringLiteral("ok"),
        JsonCoding::uuidText(internals().recordingID()),
        DestinationProfiles::isPersonal(record.destination, record.appBundleIdentifier),
        clock->date());
    EXPECT_EQ(sampleSink->samples.front(), expected);

    ASSERT_TRUE(internals().lastInsertion());
    const DictationController::LastInsertion &last = *internals().lastInsertion();
    EXPECT_EQ(last.original, InsertionPlan::pasting(QStringLiteral("Hello there.")));
    EXPECT_EQ(FakeTextInserter::describe(last.plan), inserter->log.front());
    EXPECT_EQ(last.app, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(last.before, QStringLiteral("Dear Sam,"));
    EXPECT_EQ(last.at, clock->now());
    // Plain prose after known text is watched for the user's edits, trimmed of spaces.
    EXPECT_EQ(editWatcher->insertions(),
              (QList<FakeEditWatcher::Insertion> {
                  {QStringLiteral("hello there."), QStringLiteral("Dear Sam,")}}));
}

// The target fetches a paste from the main thread: nothing else runs there before it has.
TEST_F(DictationControllerInsertion, TheRecordWaitsUntilTheTargetHasTakenThePaste)
{
    internals().pendingTakesText() = true;
    internals().releasedAt() = clock->now();
    inserter->takenSeconds = 0.05;
    auto outcome = observe(internals().insert(recordOf(QStringLiteral("Hello there.")), false));
    settle();
    EXPECT_EQ(inserter->finished, 1);
    EXPECT_EQ(state(), "inserting");
    EXPECT_TRUE(history->load().isEmpty());
    EXPECT_TRUE(sampleSink->samples.isEmpty());
    EXPECT_FALSE(controller->lastRecord());

    advance(0.05);
    ASSERT_TRUE(outcome->succeeded());
    const DictationRecords stored = history->load();
    ASSERT_EQ(stored.size(), 1);
    // The record's times end with the insertion, not with the target's fetch.
    EXPECT_DOUBLE_EQ(*stored.front().insertSeconds, 0);
    EXPECT_DOUBLE_EQ(*stored.front().afterReleaseSeconds, 0);
    EXPECT_EQ(sampleSink->samples.size(), 1);
    EXPECT_EQ(controller->state(), DictationState::result(stored.front()));
}

TEST_F(DictationControllerInsertion, OnlyPlainProseAfterKnownTextIsWatched)
{
    internals().pendingTakesText() = true;
    internals().pendingBefore() = QStringLiteral("We know ");
    insert(recordOf(QStringLiteral("that $x>0$.")));
    internals().pendingTakesText() = true;
    internals().pendingBefore() = QStringLiteral("We know ");
    insert(recordOf(QStringLiteral("that \\(x>0\\).")));
    internals().pendingTakesText() = true;
    insert(recordOf(QStringLiteral("Unknown surroundings.")));
    EXPECT_EQ(inserter->log.size(), 3);
    EXPECT_TRUE(editWatcher->insertions().isEmpty());
}

TEST_F(DictationControllerInsertion, ClipboardIsRestoredOnlyWhenTheTextSurelyLandedOrACardWaits)
{
    internals().pendingTakesText() = std::nullopt;
    insert(recordOf(QStringLiteral("One.")));
    internals().pendingTakesText() = true;
    insert(recordOf(QStringLiteral("Two.")));
    internals().setToPlace(
        Placement {recordOf(QStringLiteral("Card.")), Placement::Reason::appChanged});
    insert(recordOf(QStringLiteral("Three.")));
    EXPECT_EQ(
        inserter->log,
        (QStringList {QStringLiteral("paste(\"One.\") [keeps clipboard]"),
                      QStringLiteral("paste(\"Two.\")"), QStringLiteral("paste(\"Three.\")")}));
    // A later insertion leaves the waiting card alone.
    EXPECT_TRUE(controller->toPlace());
}

TEST_F(DictationControllerInsertion, StopNotesGoInFrontOfTheNoteAndAreConsumed)
{
    struct Case
    {
        bool silence;
        std::optional<double> cap;
        std::optional<QString> note;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {true, 120.0, QStringLiteral("Old."),
         QStringLiteral("Stopped at the 2-minute limit. Stopped listening after 30 seconds "
                        "without speech. Old.")},
        {false, 45.0, std::nullopt, QStringLiteral("Stopped at the 45-second limit.")},
        {false, 300.0, std::nullopt, QStringLiteral("Stopped at the 5-minute limit.")},
        {true, std::nullopt, QStringLiteral("Old."),
         QStringLiteral("Stopped listening after 30 seconds without speech. Old.")},
        {false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        internals().stoppedForSilence() = c.silence;
        internals().stoppedAtLimit() = c.cap;
        internals().pendingTakesText() = true;
        DictationRecord record = recordOf(QStringLiteral("Words."));
        record.note = c.note;
        insert(record);
        EXPECT_EQ(controller->lastRecord()->note, c.expected);
        EXPECT_FALSE(internals().stoppedForSilence());
        EXPECT_FALSE(internals().stoppedAtLimit());
    }
}

TEST_F(DictationControllerInsertion, ConfirmedResultGetsNoAfterReleaseTime)
{
    internals().pendingTakesText() = true;
    DictationRecord record = recordOf(QStringLiteral("x squared"));
    record.audioSeconds = 4.0;
    internals().lastAudioSeconds() = 9.0;
    insert(record, true);
    EXPECT_FALSE(controller->lastRecord()->afterReleaseSeconds);
    EXPECT_EQ(controller->lastRecord()->audioSeconds, 4.0); // its own length is kept
}

TEST_F(DictationControllerInsertion, InserterFailureRecordsNothingButKeepsTheWords)
{
    dictateOnce();
    const DictationRecord first = *controller->lastRecord();
    const auto lastInsertion = internals().lastInsertion();
    inserter->failures = {FakeFailure::make(QStringLiteral("The window went away."))};
    internals().pendingTakesText() = true;
    internals().pendingEditable() = QStringLiteral("Second $y$.");

    insert(recordOf(QStringLiteral("Second y.")));

    EXPECT_EQ(state(), "error(\"Could not insert text: The window went away.\")");
    EXPECT_EQ(controller->lastRecord(), first);
    EXPECT_EQ(history->load().size(), 1);
    EXPECT_EQ(sampleSink->samples.size(), 1);
    EXPECT_EQ(internals().lastInsertion()->at, lastInsertion->at);
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Second y.")});
    EXPECT_FALSE(internals().pendingTakesText());
    EXPECT_FALSE(internals().pendingEditable());
}

TEST_F(DictationControllerInsertion, TargetReadsTheDestinationFacts)
{
    Destination page;
    page.bundleIdentifier = QStringLiteral("google-chrome");
    page.url = QUrl(QStringLiteral("https://docs.google.com/document/d/abc/edit"));
    page.textBeforeCursor = QStringLiteral("Let ");
    page.focusTakesText = false;
    internals().target(page);
    // Equation keystrokes always take text and are never fitted.
    EXPECT_EQ(internals().pendingTakesText(), true);
    EXPECT_FALSE(internals().pendingBefore());

    Destination mathBox;
    mathBox.inMathQuillField = true;
    mathBox.textBeforeCursor = QStringLiteral("x+");
    internals().target(mathBox);
    EXPECT_FALSE(internals().pendingBefore());
    EXPECT_FALSE(internals().pendingTakesText());

    Destination field;
    field.textBeforeCursor = QStringLiteral("Hi ");
    field.focusTakesText = false;
    internals().target(field);
    EXPECT_EQ(internals().pendingBefore(), QStringLiteral("Hi "));
    EXPECT_EQ(internals().pendingTakesText(), false);
}

TEST_F(DictationControllerInsertion, PasteAgainDoesNothingWithoutAResultOrWhileBusy)
{
    controller->pasteLastAgain();
    EXPECT_EQ(state(), "idle");

    internals().setLastRecord(recordOf(QString()));
    controller->pasteLastAgain();
    EXPECT_EQ(state(), "idle");

    internals().setLastRecord(recordOf(QStringLiteral("Hello.")));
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
    Destination focus;
    focus.textBeforeCursor = QStringLiteral("I said");
    focus.focusTakesText = true;
    frontmost->focus = focus;
    pasteAgainAndWait();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    pasteAgainAndWait();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);

    // The plan before fitting, fitted afresh to the new cursor.
    EXPECT_EQ(inserter->log.mid(1),
              (QStringList {QStringLiteral("paste(\" hello there.\")"),
                            QStringLiteral("paste(\" hello there.\")")}));
    const DictationRecords stored = history->load(); // newest first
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
    EXPECT_EQ(internals().targetApp(), frontmost->bundleIdentifier);
}

TEST_F(DictationControllerInsertion, DismissReturnsResultAndErrorToIdleOnly)
{
    controller->previewState(DictationState::error(QStringLiteral("x")));
    controller->dismiss();
    EXPECT_EQ(state(), "idle");
    controller->previewState(DictationState::result(recordOf(QStringLiteral("y"))));
    controller->dismiss();
    EXPECT_EQ(state(), "idle");
    controller->previewState(DictationState::recording(DictationMode::equation));
    controller->dismiss();
    EXPECT_EQ(state(), "recording(equation)");
}
