// Whether a paste arrived before the user's clipboard comes back or the plan goes on: the
// target's fetch, the field read before and after the paste, its reports of insertions, and a
// focus that moves, on the in-process clipboard, a recording keyboard and virtual time.
#include "PasteboardFixture.h"

// Where the field cannot be read, the fetch alone tells that the paste was taken: it stays on the
// clipboard past the second read a browser makes while it applies a paste (up to half a second
// after its first), then the user's clipboard comes back.
TEST_F(PasteboardInserterTest, APasteWhoseFieldCannotBeReadStaysPastABrowsersSecondRead)
{
    auto outcome = insert(InsertionPlan::pasting(u"Hello"_qs));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(keyboard->sent(), QStringList {u"letter v [command]"_qs});
    EXPECT_EQ(pasted, QStringList {u"Hello"_qs});
    clock->advance(0.55);
    EXPECT_EQ(clipboard()->text(), u"Hello"_qs) << "the browser's second read finds another text";
    clock->advance(PasteboardInserter::unreadFieldHoldSeconds - 0.55 - 0.001);
    EXPECT_TRUE(inserter->hasPendingRestore());
    clock->advance(0.002);
    EXPECT_FALSE(inserter->hasPendingRestore());
    EXPECT_TRUE(holdsUserClipboard());
}

TEST_F(PasteboardInserterTest, TheRestoreWaitsForTheTargetToFetchThePaste)
{
    keyboard->onPaste = nullptr; // nobody fetches
    insert(InsertionPlan::pasting(u"Hello"_qs));
    // A busy target may fetch it late; reading it here is that fetch.
    clock->advance(2.9);
    EXPECT_EQ(clipboard()->text(), u"Hello"_qs);
    clock->advance(PasteboardInserter::unreadFieldHoldSeconds - 0.02);
    EXPECT_EQ(clipboard()->text(), u"Hello"_qs);
    clock->advance(0.05);
    EXPECT_TRUE(holdsUserClipboard());
}

// What follows an insertion waits until the target has fetched the text, which it fetches from
// this thread, and no longer than the bound when it never does.
TEST_F(PasteboardInserterTest, PasteTakenEndsWhenTheTargetHasFetchedTheText)
{
    keyboard->onPaste = nullptr; // the target fetches later
    insert(InsertionPlan::pasting(u"Hello"_qs));
    auto taken = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(0.1);
    EXPECT_FALSE(taken->ended);
    EXPECT_EQ(clipboard()->mimeData()->text(), u"Hello"_qs); // the target's fetch
    clock->advance(PasteboardInserter::takenPollSeconds);
    EXPECT_TRUE(taken->ended);
    EXPECT_EQ(taken->value, true);

    insert(InsertionPlan::pasting(u"Again"_qs));
    auto never = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(3.0 - 0.01);
    EXPECT_FALSE(never->ended);
    clock->advance(0.02);
    ASSERT_TRUE(never->ended);
    EXPECT_EQ(never->value, false) << "a paste nobody fetched was taken for one that arrived";
}

// A target that fetches the paste but never shows it (a busy browser dropping it) has not taken
// it; one whose field shows it has, however the field wraps its lines, and so has one whose
// field the user already changed again when it is read.
TEST_F(PasteboardInserterTest, APasteCountsAsTakenOnlyOnceItsTextShowsInTheField)
{
    const QString field = u"letter"_qs;
    fields->focus(field);
    fields->setText(field, u"Dear Ada, Hello"_qs);
    insert(InsertionPlan::pasting(u" Hello"_qs));
    ASSERT_EQ(pasted, QStringList {u" Hello"_qs}); // fetched
    auto dropped = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingSeconds - 0.1);
    EXPECT_FALSE(dropped->ended);
    clock->advance(0.2);
    ASSERT_TRUE(dropped->ended);
    EXPECT_EQ(dropped->value, false) << "a fetched paste that never showed was taken";

    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->setText(field, u"Dear Ada, Hello\nHello"_qs);
    };
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto shown = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingPollSeconds);
    ASSERT_TRUE(shown->ended);
    EXPECT_EQ(shown->value, true);

    // The user changed the pasted words before the field was read again.
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->setText(field, u"Dear Ada, Hello\nHello Hullo"_qs);
    };
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto edited = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingPollSeconds);
    ASSERT_TRUE(edited->ended);
    EXPECT_EQ(edited->value, true);
}

// A browser reads a paste again while it applies it and drops it when the clipboard changed
// in between: the paste stays there until its text shows in the field, and only then does the
// user's clipboard come back.
TEST_F(PasteboardInserterTest, APasteStaysOnTheClipboardUntilItShowsInTheField)
{
    const QString field = u"letter"_qs;
    fields->focus(field);
    fields->setText(field, u"Dear Ada,"_qs);
    insert(InsertionPlan::pasting(u" Hello"_qs));
    ASSERT_EQ(pasted, QStringList {u" Hello"_qs}); // the first read
    auto taken = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(2.0);
    EXPECT_FALSE(taken->ended);
    EXPECT_EQ(clipboard()->text(), u" Hello"_qs) << "a second read would find another text";

    fields->setText(field, u"Dear Ada, Hello"_qs);
    clock->advance(PasteboardInserter::landingPollSeconds + 0.01);
    ASSERT_TRUE(taken->ended);
    EXPECT_EQ(taken->value, true);
    EXPECT_TRUE(inserter->hasPendingRestore());
    clock->advance(0.371);
    EXPECT_FALSE(inserter->hasPendingRestore());
    EXPECT_TRUE(holdsUserClipboard());
}

// The user may take a paste back (Ctrl+Z, or select all and delete) before the field is read
// again: it then reads as before the paste. The field reported the paste inserted, so it was
// taken, and no more watching holds the next dictation up. An insertion of other text (the
// user typing while a busy browser dropped the paste) proves nothing, nor does one reported
// before the paste was watched.
TEST_F(PasteboardInserterTest, APasteTheFieldReportedInsertedIsTakenThoughTakenBackAtOnce)
{
    const QString field = u"letter"_qs;
    fields->focus(field);
    fields->setText(field, u"Dear Ada,"_qs);
    fields->reportInserted(field, u" Hello"_qs); // before the paste: nobody watched
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->reportInserted(field, u"x"_qs);
    };
    insert(InsertionPlan::pasting(u" Hello"_qs));
    EXPECT_EQ(fields->insertionWatches(), 1);
    auto typedOver = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingSeconds - 0.1);
    EXPECT_FALSE(typedOver->ended) << "another insertion was taken for the paste";
    clock->advance(0.2);
    ASSERT_TRUE(typedOver->ended);
    EXPECT_EQ(typedOver->value, false);
    EXPECT_EQ(fields->insertionWatches(), 0) << "the field is watched past the decision";

    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->reportInserted(field, u" Hel"_qs);
        fields->reportInserted(field, u"lo"_qs);
    };
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto takenBack = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingPollSeconds);
    ASSERT_TRUE(takenBack->ended);
    EXPECT_EQ(takenBack->value, true);
    EXPECT_EQ(fields->insertionWatches(), 0);
    clock->advance(0.4);
    EXPECT_TRUE(holdsUserClipboard());
}

// A read that times out on a busy machine says nothing yet: the paste stays on the clipboard
// for the target's later reads and the field is read again. A field that answers no read in
// the landing time, or has gone, leaves the fetch as all there is to go by.
TEST_F(PasteboardInserterTest, AnUnreadableFieldIsReadAgainBeforeTheFetchAloneTells)
{
    const QString field = u"letter"_qs;
    fields->focus(field);
    fields->setText(field, u"Dear Ada,"_qs);
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->failReads(2);
        fields->setText(field, u"Dear Ada, Hello"_qs);
    };
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto late = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingPollSeconds + 0.01);
    EXPECT_FALSE(late->ended) << "a read that timed out was taken for the landing";
    EXPECT_EQ(clipboard()->text(), u" Hello"_qs);
    clock->advance(PasteboardInserter::landingPollSeconds);
    ASSERT_TRUE(late->ended);
    EXPECT_EQ(late->value, true);

    // No read answers after the paste.
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->setText(field, std::nullopt);
    };
    fields->setText(field, u"Dear Ada,"_qs);
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto unread = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingSeconds - 1);
    EXPECT_FALSE(unread->ended);
    EXPECT_EQ(clipboard()->text(), u" Hello"_qs);
    clock->advance(1 + PasteboardInserter::landingPollSeconds);
    ASSERT_TRUE(unread->ended);
    EXPECT_EQ(unread->value, true);

    // The field went away with its window.
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->setGone(field);
    };
    fields->setText(field, u"Dear Ada,"_qs);
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto gone = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::takenPollSeconds);
    ASSERT_TRUE(gone->ended);
    EXPECT_EQ(gone->value, true);
}

// A window that answers but where nothing has the focus (a browser's bar with no field) may
// fetch a paste and show it nowhere: the fetch is no delivery there, and the paste stays on the
// clipboard. A field that shows the pasted text after it (one a busy browser reported late) has
// taken it. Where the look-ups cannot tell at all, the fetch is all there is to go by.
TEST_F(PasteboardInserterTest, APasteWhereNothingHasTheFocusIsTakenOnlyOnceAFieldShowsIt)
{
    fields->focusNothing();
    insert(InsertionPlan::pasting(u" Hello"_qs));
    ASSERT_EQ(pasted, QStringList {u" Hello"_qs}); // fetched
    auto nowhere = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingSeconds - 0.1);
    EXPECT_FALSE(nowhere->ended);
    EXPECT_EQ(clipboard()->text(), u" Hello"_qs);
    clock->advance(0.2);
    ASSERT_TRUE(nowhere->ended);
    EXPECT_EQ(nowhere->value, false) << "a fetch where no field has the focus was taken";

    const QString field = u"letter"_qs;
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->focus(field);
        fields->setText(field, u"Dear Ada, Hello"_qs);
    };
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto shownLate = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingPollSeconds);
    ASSERT_TRUE(shownLate->ended);
    EXPECT_EQ(shownLate->value, true);

    // Focused only after the paste, a field without the pasted text has not taken it.
    fields->focusNothing();
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        fields->focus(field);
        fields->setText(field, u"Dear Ada,"_qs);
    };
    insert(InsertionPlan::pasting(u" Goodbye"_qs));
    auto elsewhere = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::landingSeconds + 0.1);
    ASSERT_TRUE(elsewhere->ended);
    EXPECT_EQ(elsewhere->value, false);

    fields->loseFocus();
    keyboard->onPaste = [this] { pasted.append(clipboard()->mimeData()->text()); };
    insert(InsertionPlan::pasting(u" Hello"_qs));
    auto untold = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(PasteboardInserter::takenPollSeconds);
    ASSERT_TRUE(untold->ended);
    EXPECT_EQ(untold->value, true);
}

// A field that reports the paste before anyone listens reports it to nobody: the paste key
// waits until the watch of the field's insertions is in place, and a watch that never gets
// there holds it back only briefly.
TEST_F(PasteboardInserterTest, ThePasteKeyWaitsForTheInsertionWatch)
{
    const QString field = u"letter"_qs;
    fields->focus(field);
    fields->setText(field, u"Dear Ada,"_qs);
    fields->holdWatchSetUp(true);
    auto outcome = insert(InsertionPlan::pasting(u" Hello"_qs));
    clock->advance(PasteboardInserter::watchSetUpSeconds / 2);
    EXPECT_TRUE(keyboard->sent().isEmpty()) << "the paste key went before the watch";
    fields->placeWatches();
    VirtualClock::settle();
    EXPECT_EQ(keyboard->sent(), QStringList {u"letter v [command]"_qs});
    EXPECT_TRUE(outcome->succeeded());

    clock->advance(PasteboardInserter::landingSeconds + 1);
    auto stuck = insert(InsertionPlan::pasting(u" again"_qs));
    clock->advance(PasteboardInserter::watchSetUpSeconds - 0.01);
    EXPECT_EQ(keyboard->sent().size(), 1);
    clock->advance(0.02);
    EXPECT_EQ(keyboard->sent().size(), 2);
    EXPECT_TRUE(stuck->succeeded());
    fields->placeWatches();
}

// A plan of several steps (prose, a formula's keys, the prose after it) goes on only once each
// paste has arrived: otherwise the next paste writes over it on the clipboard before a busy
// browser's second read. Each paste is looked for against the field as it was just before it,
// so the last one, fetched and dropped, is not taken for arrived because earlier steps changed
// the field.
TEST_F(PasteboardInserterTest, EachPasteOfAPlanArrivesBeforeTheNextStep)
{
    const QString field = u"doc"_qs;
    fields->focus(field);
    fields->setText(field, QString());
    QString shows; // what the field will show once the browser has applied what it got
    keyboard->onPaste = [this, &shows] {
        pasted.append(clipboard()->mimeData()->text());
        shows += pasted.last();
    };
    const InsertionPlan plan {{InsertionStep::paste(u"The area is"_qs),
                               InsertionStep::keys({KeyAction::text(u" \u03C0r"_qs)}),
                               InsertionStep::paste(u"."_qs)},
                              u"The area is $\\pi r$."_qs,
                              {},
                              true};
    auto outcome = insert(plan);
    ASSERT_EQ(pasted, QStringList {u"The area is"_qs});
    clock->advance(1.0);
    EXPECT_EQ(keyboard->sent(), QStringList {u"letter v [command]"_qs})
        << "keys typed before the paste showed";

    // The paste shows; the keys typed next do not yet when the full stop is pasted.
    fields->setText(field, shows);
    clock->advance(PasteboardInserter::landingPollSeconds + PasteboardInserter::pasteGapSeconds);
    ASSERT_EQ(pasted.size(), 2);
    EXPECT_EQ(pasted.last(), u"."_qs);
    // The field changed long before this paste, and changes now with the keys typed before it;
    // it has not shown the full stop.
    auto taken = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    fields->setText(field, u"The area is \u03C0r"_qs);
    clock->advance(1.0);
    EXPECT_FALSE(taken->ended) << "the last paste was taken for arrived";
    EXPECT_EQ(clipboard()->text(), u"."_qs) << "the user's clipboard came back before it showed";
    fields->setText(field, u"The area is \u03C0r."_qs);
    clock->advance(PasteboardInserter::landingPollSeconds + 0.01);
    ASSERT_TRUE(taken->ended);
    EXPECT_EQ(taken->value, true);
    EXPECT_TRUE(outcome->succeeded());
}

// A paste of a plan that never arrives stops the plan there: nothing is typed or pasted over
// it, and the failure says how many steps went in.
TEST_F(PasteboardInserterTest, APlanStopsAtAPasteThatDoesNotArrive)
{
    const QString field = u"doc"_qs;
    fields->focus(field);
    fields->setText(field, u"Notes:"_qs);
    InsertionPlan plan {{InsertionStep::paste(u" one"_qs),
                         InsertionStep::keys({KeyAction::text(u" x"_qs)}),
                         InsertionStep::paste(u" two"_qs), InsertionStep::paste(u" three"_qs)},
                        {},
                        {},
                        true};
    // The first paste shows, and the keys after it; the next paste never does.
    keyboard->onPaste = [this, field] {
        pasted.append(clipboard()->mimeData()->text());
        if (pasted.size() == 1)
            fields->setText(field, u"Notes: one x"_qs);
    };
    auto outcome = insert(plan);
    clock->advance(PasteboardInserter::landingSeconds - 1);
    EXPECT_FALSE(outcome->ended);
    clock->advance(2);
    ASSERT_TRUE(outcome->ended);
    ASSERT_TRUE(outcome->failedWith<TextInserter::PartlyInserted>());
    try {
        std::rethrow_exception(outcome->failure);
    } catch (const TextInserter::PartlyInserted &stopped) {
        EXPECT_EQ(stopped.stepsMade, 2);
    }
    EXPECT_EQ(pasted, (QStringList {u" one"_qs, u" two"_qs}));
    EXPECT_EQ(plan.textFrom(2), u" two three"_qs);
}

// Keys typed just before a paste may leave the focus on an element off screen (an editor's hidden
// equation box) for a moment: the focus is looked for again, and the paste is looked for in the
// field that has it then, so it stays on the clipboard until that field shows it.
TEST_F(PasteboardInserterTest, APasteAfterAnOffScreenFocusIsLookedForInTheFieldFoundNext)
{
    fields->focus(u"box"_qs);
    fields->setGone(u"box"_qs);
    auto outcome = insert(InsertionPlan::pasting(u"."_qs));
    EXPECT_TRUE(pasted.isEmpty()) << "pasted before the focus was looked for again";
    fields->focus(u"doc"_qs);
    fields->setText(u"doc"_qs, u"The area is \u03C0r"_qs);
    clock->advance(PasteboardInserter::landingPollSeconds);
    ASSERT_EQ(pasted, QStringList {u"."_qs});
    auto taken = AsyncTesting::observe(inserter->pasteTaken({}));
    VirtualClock::settle();
    clock->advance(2.0);
    EXPECT_FALSE(taken->ended);
    EXPECT_EQ(clipboard()->text(), u"."_qs) << "the user's clipboard came back before it showed";
    fields->setText(u"doc"_qs, u"The area is \u03C0r."_qs);
    clock->advance(PasteboardInserter::landingPollSeconds + 0.01);
    ASSERT_TRUE(taken->ended);
    EXPECT_EQ(taken->value, true);
    EXPECT_TRUE(outcome->succeeded());
}
