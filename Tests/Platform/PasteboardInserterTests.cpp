// The inserter's steps, gaps, restore rules and image fallback, on the in-process clipboard, a
// recording keyboard and virtual time.
#include "Platform/PasteboardInserter.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeEditFieldReader.h"
#include "Support/FakeSyntheticKeyboard.h"
#include "Support/TestImages.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

QByteArray smallPng()
{
    return solidPng(8, 6, Qt::red);
}

class PasteboardInserterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keyboard->onPaste = [this] {
            // The target fetches what it pastes.
            if (const QMimeData *data = clipboard()->mimeData())
                pasted.append(data->hasText() ? data->text() : data->html());
        };
        setUserClipboard();
    }
    void TearDown() override
    {
        // Let every cancelled wait of this test end before its clock and fields go.
        inserter.reset();
        VirtualClock::settle();
        clock->advance(10);
        VirtualClock::settle();
    }

    static QClipboard *clipboard() { return QGuiApplication::clipboard(); }

    // The user's clipboard: three formats.
    void setUserClipboard()
    {
        auto *data = new QMimeData;
        data->setText(u"user text"_qs);
        data->setHtml(u"<b>user</b>"_qs);
        data->setData(u"application/x-parlo-test"_qs, "\x01\x02 raw");
        clipboard()->setMimeData(data);
    }
    static bool holdsUserClipboard()
    {
        const QMimeData *data = clipboard()->mimeData();
        return data && data->text() == u"user text"_qs && data->html() == u"<b>user</b>"_qs
            && data->data(u"application/x-parlo-test"_qs) == "\x01\x02 raw";
    }

    std::unique_ptr<PasteboardInserter> makeInserter()
    {
        KeystrokeTyper typer(
            0, keyboard, [] { return std::optional<QString>(); }, clock);
        PasteboardInserter::Collaborators collaborators;
        collaborators.focusTarget = [this] {
            ++lookups;
            return target;
        };
        collaborators.clock = clock;
        collaborators.fieldReader = fields;
        collaborators.renderImage
            = [this](QString, bool, CancelToken cancel) -> QCoro::Task<MathImageRenderer::Image> {
            ++renders;
            emptyDuringRender
                = !clipboard()->mimeData() || clipboard()->mimeData()->formats().isEmpty();
            if (stallRender) {
                const std::shared_ptr<VirtualClock> stalledOn = clock;
                co_await Async::sleep(1e12, cancel, stalledOn);
            }
            co_return MathImageRenderer::Image {smallPng(), QSizeF(8, 6)};
        };
        return std::make_unique<PasteboardInserter>(clipboard(), 250, typer, collaborators);
    }

    std::shared_ptr<AsyncTesting::Outcome<void>> insert(InsertionPlan plan, CancelToken cancel = {})
    {
        auto outcome = AsyncTesting::observe(inserter->insert(std::move(plan), cancel));
        VirtualClock::settle();
        return outcome;
    }

    std::shared_ptr<FakeSyntheticKeyboard> keyboard = std::make_shared<FakeSyntheticKeyboard>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    FocusTarget target {u"org.kde.kate"_qs, {u"kate"_qs}, false};
    QStringList pasted;
    bool stallRender = false;
    bool emptyDuringRender = false;
    int renders = 0;
    int lookups = 0;
    // No focused field unless a test names one: the fetch alone then tells a taken paste.
    std::shared_ptr<FakeEditFieldReader> fields = std::make_shared<FakeEditFieldReader>();
    std::unique_ptr<PasteboardInserter> inserter = makeInserter();
};

} // namespace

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
