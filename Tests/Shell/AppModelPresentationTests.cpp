/*
 * Checks what the user sees and hears of a dictation: the status line, the keys taken from the
 * desktop, the messages on the bar and the panels. Tests either put the controller straight into a
 * state with enter or previewState, or bring it there with simulated key presses and speech, and
 * then read the presenter, the fake hotkey source or the panel views. Time moves through advance,
 * so the seconds in the tests work as exact bounds. Only the status text table runs without a
 * model; the panel tests use a fixture of their own.
 */
#include "ModelPresentationFixture.h"

#include "BuiltInService.h"
#include "Panels/HUDController.h"
#include "Panels/HUDPanel.h"
#include "Panels/HUDView.h"
#include "Panels/PanelMotion.h"
#include "Panels/PillController.h"
#include "Panels/PillView.h"
#include "Panels/ResultBoxController.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultEditorController.h"
#include "Panels/ResultEditorModel.h"
#include "Support/Text.h"

namespace {

// The fields stand in the order of statusText's arguments, with the expected line last. The rows
// are filled by position, so swapping the two neighbouring flags accessibility and hotkeys would
// still compile and test the wrong thing.
struct StatusCase
{
    DictationState state;
    bool accessibility;
    bool hotkeys;
    ModelState model;
    bool standIn;
    QString text;
};

} // namespace

// The rows fix an order of precedence. A state other than idle gives its own line whatever the
// permissions are: recording with both flags false still reads "Listening". In idle, a missing
// permission comes before the speech model, so a failed model with no hotkeys still gives the
// "Allow Parlo" line.
TEST(AppModelStatusText, EachStateAndModelFactGivesItsLine)
{
    const ModelState ready = ModelState::ready();
    const QString allow = QStringLiteral(
        "Allow Parlo in the desktop's settings > Accessibility to use the key and type");
    const StatusCase cases[] = {
        {DictationState::recording(DictationMode::equation), true, true, ready, false,
         "Listening (equation only)"},
        {DictationState::recording(DictationMode::autoDetect), false, false, ready, false,
         "Listening"},
        {DictationState::transcribing(DictationMode::dictate), true, true, ready, false,
         "Transcribing"},
        {DictationState::formatting(DictationMode::dictate), true, true, ready, false,
         "Formatting"},
        {DictationState::confirming(record("$x$")), true, true, ready, false,
         "Press Return to insert, Escape to cancel"},
        {DictationState::result(record("Hi.")), true, true, ready, false, "Inserted"},
        {DictationState::error("No speech heard."), true, true, ready, false, "No speech heard."},
        {DictationState::inserting(), true, true, ready, false, "Inserting"},
        {DictationState::idle(), false, true, ready, false, allow},
        {DictationState::idle(), true, false, ModelState::failed("disk full"), false, allow},
        {DictationState::idle(), true, true, ModelState::failed("disk full"), true,
         "Speech model failed: disk full"},
        {DictationState::idle(), true, true, ModelState::notLoaded(), true, "Loading speech model"},
        {DictationState::idle(), true, true, ModelState::preparing(), true,
         "Ready (getting the full speech model ready)"},
        {DictationState::idle(), true, true, ModelState::preparing(), false,
         "Getting the speech model ready"},
        {DictationState::idle(), true, true, ModelState::downloading(0.426), true,
         "Ready (downloading the full speech model, 43%)"},
        {DictationState::idle(), true, true, ModelState::downloading(0.426), false,
         "Downloading speech model 43%"},
        {DictationState::idle(), true, true, ModelState::downloading(0), false,
         "Downloading speech model 0%"},
        {DictationState::idle(), true, true, ready, true, "Ready"},
    };
    // A mismatch does not end the loop, so one run reports each wrong row. The message names only
    // the dictation state; the idle rows are told apart by their expected text.
    for (const StatusCase &c : cases)
        EXPECT_EQ(Presenter::statusText(c.state, c.accessibility, c.hotkeys, c.model, c.standIn),
                  c.text)
            << describe(c.state).toStdString();
}

TEST_F(ModelPresentation, TheModelsStatusFollowsTheController)
{
    // Neither Accessibility nor the hotkeys are confirmed before launch.
    EXPECT_TRUE(model->presenter().statusText().startsWith(QStringLiteral("Allow Parlo")));
    // The permissions are still unconfirmed here, yet the line changes, because a busy state is
    // reported ahead of them.
    enter(DictationState::formatting(DictationMode::autoDetect));
    EXPECT_EQ(model->presenter().statusText(), "Formatting");
}

// --- Capture flags and hands-free ---

TEST_F(ModelPresentation, CaptureFlagsFollowTheState)
{
    struct Case
    {
        DictationState state;
        // Asks for a key press to be sent before the state is entered, so that a second dictation
        // is waiting during it.
        bool queued;
        bool escape;
        bool returnKey;
        int handsFreeEnds; // told to the hotkey source by this state
    };
    // The rows share one model and their order matters. The queued press needs a busy controller,
    // and gets it from the plain inserting row just before. Escape is taken while there is
    // something to cancel, which during inserting is only the queued press. Return is taken in
    // confirming alone. Hands-free is not ended while a recording runs, be it the current one or
    // the one behind a queued press.
    const Case cases[] = {
        {DictationState::recording(DictationMode::dictate), false, true, false, 0},
        {DictationState::transcribing(DictationMode::dictate), false, true, false, 1},
        {DictationState::formatting(DictationMode::dictate), false, true, false, 1},
        {DictationState::confirming(record("$x$")), false, true, true, 1},
        {DictationState::inserting(), false, false, false, 1},
        {DictationState::inserting(), true, true, false, 0},
        {DictationState::result(record("Hi.")), false, false, false, 1},
        {DictationState::idle(), false, false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.state).toStdString());
        if (c.queued) {
            // A press while the controller is busy waits, recording in the background.
            hotkeys->send(HotkeyEvent::pressed(DictationMode::dictate));
            ASSERT_TRUE(controller().hasQueuedPress());
        }
        // The source's counter runs on through all rows, so the row is judged by the difference.
        // It is read after the queued press, which keeps anything that press causes out of the
        // count.
        const int ends = hotkeys->handsFreeEnds;
        enter(c.state);
        EXPECT_EQ(hotkeys->capturesEscape, c.escape);
        EXPECT_EQ(hotkeys->capturesReturn, c.returnKey);
        EXPECT_EQ(hotkeys->handsFreeEnds - ends, c.handsFreeEnds);
        if (c.queued) {
            // Escape drops the waiting press. Left in place, it would carry over into the result
            // row, which expects nothing to be queued and Escape to be free.
            hotkeys->send(HotkeyEvent::escape());
            ASSERT_FALSE(controller().hasQueuedPress());
        }
    }
}

// Return is taken from the moment an equation waits for it and given up the moment the wait
// ends, in the same turn, so no Return the user types meanwhile is swallowed; it is taken only
// in the window the equation is meant for.
TEST_F(ModelPresentation, TheReturnGrabFollowsTheStateAtOnceInTheDictationsWindow)
{
    static constexpr quint64 editorWindow = 0x2a00007;
    makeReadyToDictate();
    // Set before the press, because the dictation takes the window in front as its target.
    frontmost->window = editorWindow;
    hotkeys->send(HotkeyEvent::pressed(DictationMode::equation));
    // The target window is not known as soon as the press is sent, so the test polls and lets
    // pending work run each time. Entering confirming earlier would test the grab without the
    // window it has to be tied to.
    ASSERT_TRUE(AsyncTesting::runUntil([this] {
        VirtualClock::settle();
        return controller().targetWindow() == editorWindow;
    }));
    // No settling between this call and the checks: they must hold in the same turn. A settle here
    // would also let a grab pass that was only posted for later.
    controller().previewState(DictationState::confirming(record("$x$")));
    EXPECT_TRUE(hotkeys->capturesReturn);
    EXPECT_EQ(hotkeys->returnWindow, editorWindow);
    controller().previewState(DictationState::result(record("$x$")));
    EXPECT_FALSE(hotkeys->capturesReturn);
    // Running the pending work afterwards shows that no late step takes Return back once the wait
    // is over.
    VirtualClock::settle();
    EXPECT_FALSE(hotkeys->capturesReturn);
}

// The same call does three things by state: from idle it starts a recording with automatic mode,
// during a recording it ends it, and during formatting it leaves the state alone.
TEST_F(ModelPresentation, ToggleHandsFreeStartsAndEndsARecording)
{
    makeReadyToDictate();
    // The fake recorder gets its three seconds of speech before the start, so that the recording
    // has sound to hand over when it ends.
    recorder->recordings = {FakeRecorder::speechLike(3.0)};
    model->presenter().toggleHandsFree();
    VirtualClock::settle();
    EXPECT_EQ(controller().state(), DictationState::recording(DictationMode::autoDetect));
    EXPECT_TRUE(controller().isHandsFree());
    advance(1);
    model->presenter().toggleHandsFree();
    VirtualClock::settle();
    EXPECT_NE(controller().state().kind(), DictationState::Kind::recording);

    controller().previewState(DictationState::formatting(DictationMode::autoDetect));
    model->presenter().toggleHandsFree();
    EXPECT_EQ(controller().state(), DictationState::formatting(DictationMode::autoDetect));
}

TEST_F(ModelPresentation, ATapWithoutAccessibilityOpensSetupUnlessARecordingRuns)
{
    // Without the delegate's hook the model asks for Accessibility, and the desktop's settings
    // open when that does not give it.
    permissions->accessibility = false;
    model->presenter().pillTapped();
    EXPECT_EQ(permissions->accessibilityRequests, 1);
    EXPECT_EQ(permissions->settingsOpened, 1);
    int setups = 0;
    // With a receiver connected to setupAsked, the same tap takes the other path: the signal is
    // sent and the count of opened settings stays at 1.
    QObject::connect(model.get(), &AppModel::setupAsked, [&] { ++setups; });
    model->presenter().pillTapped();
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(permissions->settingsOpened, 1);
    // Neither tap may start a recording while Accessibility is missing.
    EXPECT_EQ(controller().state(), DictationState::idle());

    // A recording still ends with a tap.
    controller().previewState(DictationState::recording(DictationMode::dictate));
    model->presenter().pillTapped();
    VirtualClock::settle();
    // Accessibility is still missing, but the count stays at 1: a running recording is looked at
    // before the permission, so the user can always stop it.
    EXPECT_EQ(setups, 1);
    EXPECT_NE(controller().state().kind(), DictationState::Kind::recording);
}

// --- Bar messages ---

TEST_F(ModelPresentation, ABarMessageStaysThreeSecondsAndANewOneRestartsThem)
{
    model->presenter().flashOnBar(QStringLiteral("Signed in"), QStringLiteral("person.fill"));
    EXPECT_EQ(model->presenter().barMessage(), "Signed in");
    EXPECT_EQ(model->presenter().barSymbol(), "person.fill");
    EXPECT_EQ(announced, QStringList {"Signed in"});
    advance(2);
    model->presenter().flashOnBar(QStringLiteral("Added Zorvak to your dictionary"), "book");
    // This is 4.9 s after the first message and 2.9 s after the second. The first one's three
    // seconds ran out in between and must not have cleared the newer text.
    advance(2.9);
    EXPECT_EQ(model->presenter().barMessage(), "Added Zorvak to your dictionary");
    advance(0.1);
    EXPECT_EQ(model->presenter().barMessage(), std::nullopt);
}

// A message that comes during a dictation is held in a single place, not in a queue, so "second"
// replaces "first". The announcement is held with it, and both come out when the controller
// reaches idle.
TEST_F(ModelPresentation, AMessageDuringADictationWaitsForIdleAndOnlyTheLatestShows)
{
    enter(DictationState::result(record("Hi.")));
    model->presenter().flashOnBar(QStringLiteral("first"), "a");
    model->presenter().flashOnBar(QStringLiteral("second"), "b");
    EXPECT_EQ(model->presenter().barMessage(), std::nullopt);
    EXPECT_TRUE(announced.isEmpty());
    // Going from one busy state straight to another is not idle, so the held message stays held.
    enter(DictationState::recording(DictationMode::dictate));
    EXPECT_EQ(model->presenter().barMessage(), std::nullopt);
    enter(DictationState::idle());
    EXPECT_EQ(model->presenter().barMessage(), "second");
    EXPECT_EQ(model->presenter().barSymbol(), "b");
    EXPECT_EQ(announced, QStringList {"second"});
    // A second round through idle must not bring the message out again. The count of announcements
    // is checked because no time has passed and the text may still be on the bar.
    enter(DictationState::result(record("Hi.")));
    enter(DictationState::idle());
    EXPECT_EQ(announced.size(), 1);
}

// Two separate limits apply. The hint appears at each wrong press and goes after 5 s, while the
// flash on the bar, with its announcement, needs 600 s since the last flash.
TEST_F(ModelPresentation, TheWrongSideFlashesAtMostOnceInTenMinutes)
{
    model->presenter().wrongSide(HotkeyKey::rightOption);
    EXPECT_EQ(model->presenter().wrongSideHint(),
              "That was the left Alt key. Hold the one on the right to talk.");
    EXPECT_EQ(model->presenter().barMessage(), "Use the right Alt key to talk");
    EXPECT_EQ(model->presenter().barSymbol(), "keyboard");
    advance(5);
    EXPECT_EQ(model->presenter().wrongSideHint(), std::nullopt);

    // 5 + 594 makes 599 s since the flash, one second short: the hint comes back but the bar stays
    // empty. One second later the limit is reached exactly, and that already counts as enough.
    advance(594);
    model->presenter().wrongSide(HotkeyKey::rightOption);
    EXPECT_TRUE(model->presenter().wrongSideHint());
    EXPECT_EQ(model->presenter().barMessage(), std::nullopt); // 599 s after the flash
    EXPECT_EQ(announced.size(), 1);
    advance(1);
    model->presenter().wrongSide(HotkeyKey::rightOption);
    EXPECT_EQ(model->presenter().barMessage(), "Use the right Alt key to talk");
    EXPECT_EQ(announced.size(), 2);
}

TEST_F(ModelPresentation, EachHintClearsOnlyItsOwnText)
{
    // This hint's clearing step is due at 5 s. The next hint, shown at 2 s, has its own step due
    // at 7 s.
    model->presenter().wrongSide(HotkeyKey::rightOption);
    advance(2);
    model->presenter().wrongSide(HotkeyKey::rightShift);
    advance(3); // the first hint's step finds another text and leaves it
    EXPECT_EQ(model->presenter().wrongSideHint(),
              "That was the left Shift key. Hold the one on the right to talk.");
    advance(2);
    EXPECT_EQ(model->presenter().wrongSideHint(), std::nullopt);

    // The same key twice: the first event's step clears the hint 5 seconds after the first.
    model->presenter().wrongSide(HotkeyKey::rightControl);
    advance(2);
    model->presenter().wrongSide(HotkeyKey::rightControl);
    // The steps compare texts, not events. At 5 s the first step finds the text it put up, though
    // the second press repeated it only 3 s ago, and clears it.
    advance(3);
    EXPECT_EQ(model->presenter().wrongSideHint(), std::nullopt);
}

// --- The panels ---

class ModelPanels : public ModelPresentation
{
public:
    ModelPanels() : ModelPresentation(true) { }
};

TEST_F(ModelPanels, RecordingPlacesTheBarOnlyWhenItIsShownAndTheCardFollowsTheState)
{
    ASSERT_TRUE(model->presenter().pill());
    ASSERT_TRUE(model->presenter().hud());
    TesselSettings settings = model->settings();
    settings.showTesselBar = false;
    model->setSettings(settings);
    enter(DictationState::recording(DictationMode::dictate));
    EXPECT_EQ(model->presenter().pill()->anchor(), QPointF()); // never placed
    // Without the bar the card shows the recording.
    EXPECT_TRUE(model->presenter().hud()->view()->texts().contains(QStringLiteral("Listening")));
    EXPECT_TRUE(model->presenter().hud()->panel()->isVisible());

    // Back to idle first, so that recording is entered anew: the bar gets its place on that entry,
    // not when the setting changes.
    enter(DictationState::idle());
    settings.showTesselBar = true;
    model->setSettings(settings);
    enter(DictationState::recording(DictationMode::dictate));
    EXPECT_NE(model->presenter().pill()->anchor(), QPointF());

    // An error ends after its time through the card's own timer on the model's clock.
    enter(DictationState::error(QStringLiteral("No speech heard.")));
    EXPECT_TRUE(announced.contains(QStringLiteral("No speech heard.")));
    advance(4);
    EXPECT_EQ(controller().state(), DictationState::idle());
}

TEST_F(ModelPanels, OpeningTheEditorNeedsAnEditableResult)
{
    // Opening an editor resets this flag, as the editor test further down checks. Still true after
    // the call, it shows that the call gave up before changing anything.
    model->presenter().hudHovering = true;
    model->presenter().openResultEditor();
    EXPECT_TRUE(model->presenter().hudHovering); // nothing to edit: nothing happens
}

TEST_F(ModelPanels, APlacementShowsTheResultCardAndItsEndHidesIt)
{
    ASSERT_TRUE(model->presenter().resultBox());
    makeReadyToDictate();
    // The token changes both when a card is shown and when it is withdrawn, so the test compares
    // it with an earlier value instead of expecting a certain one.
    const QUuid before = model->presenter().resultBox()->current();
    // The user switches apps while the words are recognised: they wait on the clipboard.
    frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    // The last argument switches the application in front during the talk. The dictation began in
    // another one, so the words are left to be placed by the user, with appChanged as the reason.
    talk(QStringLiteral("left on the clipboard"), DictationMode::autoDetect,
         [this] { frontmost->bundleIdentifier = QStringLiteral("org.mozilla.firefox"); });
    ASSERT_TRUE(AsyncTesting::runUntil([this] {
        VirtualClock::settle();
        return controller().toPlace().has_value();
    }));
    EXPECT_EQ(controller().toPlace()->reason, Placement::Reason::appChanged);
    EXPECT_NE(model->presenter().resultBox()->current(), before);
    EXPECT_TRUE(model->presenter().resultBox()->panel()->isVisible());
    ASSERT_TRUE(model->presenter().resultBox()->view());

    // The placement gone (the next dictation started), the card's token moves on.
    const QUuid shown = model->presenter().resultBox()->current();
    // A new press withdraws the placement, so that an old text is not offered beside a new
    // dictation.
    hotkeys->send(HotkeyEvent::pressed(DictationMode::autoDetect));
    VirtualClock::settle();
    EXPECT_FALSE(controller().toPlace().has_value());
    EXPECT_NE(model->presenter().resultBox()->current(), shown);
}

TEST_F(ModelPanels, TheEditorOpensOverTheCardForAnEditableResult)
{
    ASSERT_TRUE(model->presenter().resultEditor());
    makeReadyToDictate();
    talk(QStringLiteral("The cat sat."));
    ASSERT_TRUE(AsyncTesting::runUntil([this] {
        VirtualClock::settle();
        return controller().state().kind() == DictationState::Kind::result;
    }));
    ASSERT_TRUE(controller().lastResultIsEditable());

    // Set so that the check after opening can see it being reset.
    model->presenter().hudHovering = true;
    // Over the card where it shows, else where it would rest.
    const HUDPanel *card = model->presenter().hud()->panel();
    // Measured before the editor opens, as the editor must be placed by where the card was at that
    // moment.
    const QRect over
        = card->isVisible() ? card->geometry() : model->presenter().hud()->restingFrame();
    model->presenter().openResultEditor();
    EXPECT_TRUE(card->ignoresMouseEvents());
    ASSERT_TRUE(model->presenter().resultEditor()->editor());
    EXPECT_FALSE(model->presenter().hudHovering);
    // The controller holds a pointer to the open editor. It has to be set on opening and cleared
    // on closing, or the controller would go on referring to an editor that is no longer open.
    EXPECT_EQ(controller().resultEditor, model->presenter().resultEditor()->editor());
    // The check of the bottom edge below allows exactly two positions. With equal edges the
    // comparison counts as 0 and nothing is subtracted; otherwise it counts as 1 and the frame
    // must be lower by exactly PanelMotion::slide. The centres may differ by one pixel, since
    // whole-number centres round differently for odd and even widths.
    const QRect frame = model->presenter().resultEditor()->panel()->geometry();
    EXPECT_LE(std::abs(frame.center().x() - over.center().x()), 1);
    // Still sliding up into place on the desktop's animation clock.
    EXPECT_EQ(frame.bottom() - PanelMotion::slide * (frame.bottom() != over.bottom()),
              over.bottom());

    // Opening again keeps the same editor.
    ResultEditorModel *open = model->presenter().resultEditor()->editor();
    model->presenter().openResultEditor();
    EXPECT_EQ(model->presenter().resultEditor()->editor(), open);

    model->presenter().resultEditor()->cancel();
    EXPECT_FALSE(model->presenter().resultEditor()->editor());
    EXPECT_EQ(controller().resultEditor, nullptr);
}

TEST_F(ModelPanels, TheBarFollowsTheControllerAndTheModel)
{
    ASSERT_TRUE(model->presenter().pill());
    const PillView *bar = model->presenter().pill()->view();
    enter(DictationState::recording(DictationMode::dictate));
    EXPECT_EQ(bar->facts().state, DictationState::Kind::recording);
    EXPECT_EQ(bar->phase(), PillPhase::listening);

    // Idle has to come first: during a dictation the message would be held back and the bar would
    // not show it.
    enter(DictationState::idle());
    model->presenter().flashOnBar(QStringLiteral("Use the right Alt key to talk"),
                                  QStringLiteral("keyboard"));
    EXPECT_EQ(bar->facts().barMessage, QStringLiteral("Use the right Alt key to talk"));
    EXPECT_EQ(bar->facts().barSymbol, QStringLiteral("keyboard"));

    // The new key must reach the bar through setSettings alone, with no change of state to refresh
    // it.
    TesselSettings settings = model->settings();
    settings.talkKey = HotkeyKey::rightCommand;
    model->setSettings(settings);
    EXPECT_EQ(bar->facts().talkKey, HotkeyKey::rightCommand);
}

// Why the built-in service is not there reaches every user where they look, developer or not:
// on the bar after the first dictation since it went, after each dictation that went out as
// plain text without it, and no more once it is back.
TEST_F(ModelPanels, TheBuiltInServicesSentenceIsSaidOnTheBarAfterADictation)
{
    ASSERT_TRUE(model->presenter().pill());
    const PillView *bar = model->presenter().pill()->view();
    const QString sentence = QStringLiteral("Parlo's built-in service stopped: it ended with code "
                                            "1. Parlo tries again in 30 s.");
    // The two records stand for the two cases: one was formatted, the other went out as plain text
    // because its status says fellBack.
    DictationRecord formatted = record(QStringLiteral("$x^2$"));
    DictationRecord plain = record(QStringLiteral("x squared"));
    plain.status = FormatResult::Status::fellBack;
    // Both steps are needed: the result is what brings the sentence up, and the bar shows it only
    // once the controller is idle again.
    const auto dictate = [&](const DictationRecord &r) {
        enter(DictationState::result(r));
        enter(DictationState::idle());
    };
    // The problem is static state shared by the whole test program. The destructor clears it
    // however the test ends, so that later tests do not find it set.
    const struct Withdraw
    {
        ~Withdraw() { BuiltInService::setProblem({}); }
    } withdraw;
    BuiltInService::setProblem(sentence);

    dictate(formatted);
    EXPECT_EQ(bar->facts().barMessage, sentence);
    EXPECT_EQ(bar->facts().barSymbol, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_TRUE(announced.contains(sentence)) << announced.join(u'|').toStdString();
    // This sentence stays for its own time, serviceProblemSeconds, rather than the usual three
    // seconds. The checks 0.1 s before the end and at the end fix that bound.
    advance(Presenter::serviceProblemSeconds - 0.1);
    EXPECT_EQ(bar->facts().barMessage, sentence);
    advance(0.1);
    EXPECT_EQ(bar->facts().barMessage, std::nullopt);

    dictate(formatted);
    EXPECT_EQ(bar->facts().barMessage, std::nullopt) << "said once for formatted dictations";
    // Having been said once does not silence it for plain text: each dictation that fell back
    // brings the sentence again.
    dictate(plain);
    EXPECT_EQ(bar->facts().barMessage, sentence);
    // Lets the sentence run out, so that the empty bar expected next is not confused by a leftover
    // message.
    advance(Presenter::serviceProblemSeconds);

    BuiltInService::setProblem({});
    dictate(plain);
    EXPECT_EQ(bar->facts().barMessage, std::nullopt);
    // It went again: the next dictation says so, however it was formatted.
    BuiltInService::setProblem(sentence);
    // A formatted dictation stayed silent the second time above. It speaks here because clearing
    // the problem also resets the rule of saying it once.
    dictate(formatted);
    EXPECT_EQ(bar->facts().barMessage, sentence);
}
