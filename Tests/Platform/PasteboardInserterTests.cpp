// The inserter's steps, gaps, restore rules, paste chords and image fallback, on the in-process
// clipboard, a recording keyboard and virtual time.
#include "PasteboardFixture.h"

// The focused target is looked up once per plan, however many pastes it holds.
TEST_F(PasteboardInserterTest, OneFocusLookUpPerPlan)
{
    InsertionPlan plan = InsertionPlan::pasting(u"One"_qs);
    plan.steps.append(InsertionStep::pasteImage(u"x^2"_qs, false));
    plan.steps.append(InsertionStep::paste(u"two"_qs));
    auto outcome = insert(plan);
    clock->advance(2);
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(keyboard->sent().size(), 3);
    EXPECT_EQ(lookups, 1);
}

TEST_F(PasteboardInserterTest, ANewerClipboardIsLeftAlone)
{
    insert(InsertionPlan::pasting(u"Hello"_qs));
    clipboard()->setText(u"copied meanwhile"_qs);
    clock->advance(2);
    EXPECT_FALSE(inserter->hasPendingRestore());
    EXPECT_EQ(clipboard()->text(), u"copied meanwhile"_qs);

    setUserClipboard();
    insert(InsertionPlan::pasting(u"Hello"_qs));
    inserter->copy(u"left for the user"_qs);
    clock->advance(2);
    EXPECT_EQ(clipboard()->text(), u"left for the user"_qs);
}

TEST_F(PasteboardInserterTest, TheSameContentUnderANewOwnerStillCountsAsOurs)
{
    insert(InsertionPlan::pasting(u"Hello"_qs));
    clipboard()->setText(u"Hello"_qs); // a clipboard manager taking the data over
    clock->advance(2);
    EXPECT_TRUE(holdsUserClipboard());
}

TEST_F(PasteboardInserterTest, UsersClipboardSurvivesTwoQuickPlans)
{
    insert(InsertionPlan::pasting(u"one"_qs));
    clock->advance(0.1);
    insert(InsertionPlan::pasting(u"two"_qs));
    EXPECT_EQ(clipboard()->text(), u"two"_qs);
    clock->advance(1.0);
    EXPECT_TRUE(holdsUserClipboard());
    EXPECT_EQ(pasted, (QStringList {u"one"_qs, u"two"_qs}));
}

// A plan that keeps its text on the clipboard where it may not land keeps it only while the
// target has not taken the paste: once fetched (and not seen to miss its field), the user's
// clipboard comes back as after any other paste.
TEST_F(PasteboardInserterTest, AnUnrestoredPlanGivesTheClipboardBackOnceThePasteWasTaken)
{
    InsertionPlan keep = InsertionPlan::pasting(u"taken"_qs);
    keep.restoresClipboard = false;
    insert(keep);
    EXPECT_EQ(pasted, QStringList {u"taken"_qs});
    clock->advance(2);
    EXPECT_FALSE(inserter->hasPendingRestore());
    EXPECT_TRUE(holdsUserClipboard());

    // A field that shows the paste did not land keeps the text on the clipboard too.
    fields->focus(u"note"_qs);
    fields->setText(u"note"_qs, u"Before."_qs); // the paste never shows there
    keep = InsertionPlan::pasting(u"missed"_qs);
    keep.restoresClipboard = false;
    insert(keep);
    clock->advance(PasteboardInserter::landingSeconds + 2);
    VirtualClock::settle();
    EXPECT_EQ(clipboard()->text(), u"missed"_qs);
}

TEST_F(PasteboardInserterTest, EmptyAndUnrestoredPlans)
{
    const auto fetch = std::exchange(keyboard->onPaste, nullptr); // nobody fetches
    InsertionPlan keep = InsertionPlan::pasting(u"stays"_qs);
    keep.restoresClipboard = false;
    insert(keep);
    clock->advance(5);
    EXPECT_FALSE(inserter->hasPendingRestore());
    EXPECT_EQ(clipboard()->text(), u"stays"_qs);
    keyboard->onPaste = fetch;

    clipboard()->clear();
    insert(InsertionPlan::pasting(u"x"_qs));
    clock->advance(2);
    EXPECT_TRUE(!clipboard()->mimeData() || clipboard()->mimeData()->formats().isEmpty());

    setUserClipboard();
    insert(InsertionPlan {{}, {}, {}, true});
    EXPECT_TRUE(keyboard->sent().size() == 2); // the two pastes above, nothing new
    clock->advance(2);
    EXPECT_TRUE(holdsUserClipboard());
}

TEST_F(PasteboardInserterTest, StepsRunInOrderWithTheirGaps)
{
    InsertionPlan plan {
        {InsertionStep::paste(u"Let"_qs), InsertionStep::keys({KeyAction::text(u" "_qs)}),
         InsertionStep::pasteImage(u"x^2"_qs, false), InsertionStep::paste(u" be."_qs)},
        u"Let $x^2$ be."_qs,
        {},
        true};
    auto outcome = insert(plan);
    EXPECT_EQ(keyboard->sent(), QStringList {u"letter v [command]"_qs});
    clock->advance(0.119);
    EXPECT_EQ(keyboard->sent().size(), 1);
    clock->advance(0.001); // the 120 ms gap after a paste that is not last
    EXPECT_EQ(keyboard->sent(),
              (QStringList {u"letter v [command]"_qs, u"type  "_qs, u"letter v [command]"_qs}));
    EXPECT_TRUE(emptyDuringRender);
    EXPECT_EQ(renders, 1);
    clock->advance(0.399);
    EXPECT_EQ(keyboard->sent().size(), 3);
    clock->advance(0.001); // the 400 ms gap after an image that is not last
    EXPECT_EQ(keyboard->sent().size(), 4);
    EXPECT_TRUE(outcome->succeeded());
    ASSERT_EQ(pasted.size(), 3);
    EXPECT_TRUE(pasted[1].contains(u"<img src=\"data:image/png;base64,"_qs));
    EXPECT_EQ(pasted[2], u" be."_qs);
}

TEST_F(PasteboardInserterTest, ASlowRenderPastesTheLatexAsText)
{
    stallRender = true;
    auto outcome = insert(InsertionPlan {{InsertionStep::pasteImage(u"\\frac12"_qs, true),
                                          InsertionStep::pasteImage(u"y"_qs, false)},
                                         {},
                                         {},
                                         true});
    clock->advance(2.999);
    EXPECT_TRUE(pasted.isEmpty());
    clock->advance(0.001);
    EXPECT_EQ(pasted, QStringList {u"$$\\frac12$$"_qs});
    clock->advance(0.4 + 3);
    EXPECT_EQ(pasted, (QStringList {u"$$\\frac12$$"_qs, u"$y$"_qs}));
    EXPECT_TRUE(outcome->succeeded());
}

TEST_F(PasteboardInserterTest, ACancelledPlanStopsAndStillGivesTheClipboardBack)
{
    CancelSource cancel;
    auto outcome = insert(
        InsertionPlan {
            {InsertionStep::paste(u"first"_qs), InsertionStep::paste(u"second"_qs)}, {}, {}, true},
        cancel.token());
    cancel.cancel();
    VirtualClock::settle();
    ASSERT_TRUE(outcome->ended);
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(pasted, QStringList {u"first"_qs});
    EXPECT_TRUE(inserter->hasPendingRestore());
    clock->advance(1.0);
    EXPECT_TRUE(holdsUserClipboard());

    stallRender = true;
    CancelSource cancelImage;
    auto image = insert(InsertionPlan {{InsertionStep::pasteImage(u"x"_qs, false)}, {}, {}, true},
                        cancelImage.token());
    cancelImage.cancel();
    VirtualClock::settle();
    EXPECT_TRUE(image->failedWith<Cancelled>());
    EXPECT_EQ(pasted.size(), 1); // nothing pasted after the cancellation
    clock->advance(2);
    EXPECT_TRUE(holdsUserClipboard());
}

TEST_F(PasteboardInserterTest, EachTargetGetsItsPasteChordAndTerminalsRefuseUndo)
{
    struct Case
    {
        const char *name;
        FocusTarget target;
        std::optional<QString> chord; // none: nothing may be sent
        bool undoRefused;
    };
    const QString controlV = u"letter v [command]"_qs;
    const QString controlShiftV = u"letter v [command, shift]"_qs;
    const QString shiftInsert = u"insert [shift]"_qs;
    const QList<Case> cases {
        {"an editor", {u"org.kde.kate"_qs, {u"kate"_qs}, false}, controlV, false},
        {"no facts at all", {}, controlV, false},
        {"GNOME Terminal by id", {u"org.gnome.Terminal"_qs, {}, false}, controlShiftV, true},
        {"kitty by id, other case", {u"KITTY"_qs, {}, false}, controlShiftV, true},
        {"konsole with its desktop ending",
         {u"org.kde.konsole.desktop"_qs, {}, false},
         controlShiftV,
         true},
        {"xterm by id", {u"xterm"_qs, {}, false}, shiftInsert, true},
        {"Debian's xterm desktop id",
         {u"debian-xterm"_qs, {u"xterm"_qs, u"XTerm"_qs}, false},
         shiftInsert,
         true},
        {"Debian's uxterm desktop id", {u"debian-uxterm"_qs, {}, false}, shiftInsert, true},
        {"lxterm", {u"lxterm"_qs, {}, false}, shiftInsert, true},
        {"koi8rxterm by class",
         {u"koi8rxterm-launcher"_qs, {u"KOI8RXTerm"_qs}, false},
         shiftInsert,
         true},
        {"xterm known only by class",
         {u"my-shell"_qs, {u"xterm"_qs, u"XTerm"_qs}, false},
         shiftInsert,
         true},
        {"Xfce's terminal by class",
         {std::nullopt, {u"Xfce4-terminal"_qs}, false},
         controlShiftV,
         true},
        {"a terminal known only by its role", {u"some-vte-term"_qs, {}, true}, std::nullopt, true},
        {"a known terminal that also has the role",
         {u"org.gnome.Terminal"_qs, {}, true},
         controlShiftV,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        target = c.target;
        keyboard->log.clear();
        pasted.clear();
        auto paste = insert(InsertionPlan::pasting(u"ls"_qs));
        if (c.chord) {
            ASSERT_TRUE(paste->succeeded()) << paste->failureText().toStdString();
            EXPECT_EQ(keyboard->sent(), QStringList {*c.chord});
            EXPECT_EQ(pasted, QStringList {u"ls"_qs});
        } else {
            EXPECT_TRUE(paste->failedWith<PasteboardInserter::NoPasteChord>());
            EXPECT_TRUE(keyboard->sent().isEmpty());
        }
        EXPECT_EQ(Terminals::isTerminal(c.target), c.undoRefused);
        EXPECT_EQ(inserter->canUndoLast(), !c.undoRefused);
        keyboard->log.clear();
        auto undo = AsyncTesting::observe(inserter->undoLast());
        if (c.undoRefused) {
            EXPECT_TRUE(undo->failedWith<PasteboardInserter::UndoRefused>());
            EXPECT_TRUE(keyboard->sent().isEmpty()); // no Ctrl+Z reaches the shell
        } else {
            EXPECT_TRUE(undo->succeeded());
            EXPECT_EQ(keyboard->sent(), QStringList {u"letter z [command]"_qs});
        }
        clock->advance(2);
    }
}

TEST_F(PasteboardInserterTest, AHeldTalkKeyIsDownAgainAfterThePasteAndTheUndo)
{
    keyboard->held = {108, 37}; // right Alt (the talk key) and Ctrl
    insert(InsertionPlan::pasting(u"Hello"_qs));
    EXPECT_EQ(keyboard->sent(),
              (QStringList {u"release 108"_qs, u"release 37"_qs, u"letter v [command]"_qs,
                            u"again 108"_qs, u"again 37"_qs}));
    EXPECT_EQ(keyboard->held, (QList<int> {108, 37}));

    // A release the server ignores (the key is held on another keyboard) is not pressed back.
    keyboard->log.clear();
    keyboard->stuck = {37};
    auto undo = AsyncTesting::observe(inserter->undoLast());
    EXPECT_TRUE(undo->succeeded());
    EXPECT_EQ(keyboard->sent(),
              (QStringList {u"release 108"_qs, u"release 37"_qs, u"letter z [command]"_qs,
                            u"again 108"_qs}));
}

TEST_F(PasteboardInserterTest, ShiftInsertPastesAreAlsoWrittenToTheSelection)
{
    // The in-process clipboard of the offscreen platform has no selection; the xterm desktop
    // test covers the real one. Here the clipboard side must behave as for every paste.
    target = FocusTarget {u"debian-xterm"_qs, {u"xterm"_qs, u"XTerm"_qs}, false};
    auto outcome = insert(InsertionPlan::pasting(u"echo hi"_qs));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(pasted, QStringList {u"echo hi"_qs});
    clock->advance(3.5);
    EXPECT_TRUE(holdsUserClipboard());
}
