#include "AnimationClock.h"
#include "Panels/HUDController.h"
#include "Panels/HUDGeometry.h"
#include "Panels/HUDPanel.h"
#include "Panels/HUDView.h"
#include "Panels/MathView.h"
#include "Panels/PanelMotion.h"
#include "Panels/PillPanel.h"
#include "Platform/MathImageClient.h"
#include "Support/ControllerFixture.h"
#include "Support/FakeHUDHost.h"
#include "Support/FakePillDesktop.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"

#include <QImage>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

// The screen is 1440 × 900 with a 25-pixel panel along the bottom: the visible frame is
// (0, 25, 1440, 875) in the placement's coordinates, (0, 0, 1440, 875) in Qt's. The standard
// bar's panel is (540, 33, 360, 48), its anchor (720, 33).

TEST(HUDGeometry, AboveTheBarWhenThereIsRoomElseBelowIt)
{
    const QRectF v(0, 25, 1440, 875);
    const QSizeF size(460, 100);
    const auto above = HUDGeometry::besideBar(v, QRectF(540, 33, 360, 48), 720, size);
    EXPECT_EQ(above, (HUDGeometry::Beside {QRectF(490, 85, 460, 100), false}));

    // The bar at the top: no room above, so the card hangs 4 below the bar panel.
    const auto below = HUDGeometry::besideBar(v, QRectF(540, 852, 360, 48), 720, size);
    EXPECT_EQ(below, (HUDGeometry::Beside {QRectF(490, 748, 460, 100), true}));

    // Exactly enough room above still goes above.
    const auto tight = HUDGeometry::besideBar(v, QRectF(540, 752, 360, 44), 720, size);
    EXPECT_FALSE(tight.below);
    EXPECT_EQ(tight.frame.y(), 800);

    // A tall card below a bar low on the screen stops 8 above the visible bottom.
    const auto clamped = HUDGeometry::besideBar(v, QRectF(540, 400, 360, 48), 720, {460, 600});
    EXPECT_TRUE(clamped.below);
    EXPECT_EQ(clamped.frame.y(), 33);
}

TEST(HUDGeometry, CentreStaysInsideTheBarPanelAndTheCardInsideTheScreen)
{
    const QRectF v(0, 25, 1440, 875);
    const QSizeF size(460, 100);
    // The anchor at the bar panel's left end: the centre stays 23 inside the panel.
    EXPECT_EQ(HUDGeometry::besideBar(v, QRectF(540, 33, 360, 48), 545, size).frame.x(),
              540 + 23 - 230);
    EXPECT_EQ(HUDGeometry::besideBar(v, QRectF(540, 33, 360, 48), 899, size).frame.x(),
              900 - 23 - 230);
    // The bar at the left edge: the card stays 8 inside the visible frame.
    EXPECT_EQ(HUDGeometry::besideBar(v, QRectF(0, 33, 360, 48), 31, size).frame.x(), 8);
    EXPECT_EQ(HUDGeometry::besideBar(v, QRectF(1080, 33, 360, 48), 1409, size).frame.x(),
              1440 - 460 - 8);
    // Too wide for both limits: the right-edge limit wins.
    EXPECT_EQ(HUDGeometry::besideBar(QRectF(0, 25, 400, 875), QRectF(0, 33, 360, 48), 180, size)
                  .frame.x(),
              400 - 460 - 8);
}

TEST(HUDGeometry, SizesTopCentreAndRestingPlaces)
{
    EXPECT_EQ(HUDGeometry::cardSize({460, 9.5}), QSizeF(460, 120));
    EXPECT_EQ(HUDGeometry::cardSize({0, 0}), QSizeF(460, 120));
    EXPECT_EQ(HUDGeometry::cardSize({460, 10}), QSizeF(460, 10));

    const QRectF v(0, 25, 1440, 875);
    EXPECT_EQ(HUDGeometry::topCentre(v, {460, 100}), QRectF(490, 900 - 100 - 24, 460, 100));
    EXPECT_EQ(HUDGeometry::restingAtTop(v), QRectF(490, 600, 460, 0));
    // Beside the bar the resting place is measured for a 320-high card: above the bottom bar...
    EXPECT_EQ(HUDGeometry::restingBesideBar(v, QRectF(540, 33, 360, 48), 720),
              QRectF(490, 85, 460, 0));
    // ...and below a bar at the top.
    EXPECT_EQ(HUDGeometry::restingBesideBar(v, QRectF(540, 852, 360, 48), 720),
              QRectF(490, 852 - 4 - 320, 460, 0));
}

namespace {

DictationRecord record(const QString &output)
{
    DictationRecord r;
    r.output = output;
    r.mode = DictationMode::dictate;
    return r;
}

// The card's controller on the shared test desktop (one screen), with the bar's controller and
// the model's side played by the shared host double. State changes reach `update` one turn after
// they were published, as the model's subscription delivers them.
class HUDCard : public ControllerFixture
{
public:
    HUDCard()
        : pill([this] { return barPlacement; }, desktop, [] { return true; }, [] { return 0.0; }),
          hud(*controller, &pill, motion, host, desktop, clock,
              [this](const QString &text) { said.append(text); })
    {
        pill.place(false);
        QObject::connect(
            controller.get(), &DictationController::stateChanged, &hud,
            [this](const DictationState &state) { hud.update(state); }, Qt::QueuedConnection);
    }

    // Publishes a state and lets the card react and finish its motion.
    // A card with a formula shows once the formula is typeset, which takes real time.
    void enter(const DictationState &state)
    {
        controller->previewState(state);
        settleMotion();
        if (!hud.view()->isSettled()) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return hud.view()->isSettled(); }, 60000));
            settleMotion();
        }
    }
    void settleMotion()
    {
        settle();
        animations.advance(200);
    }
    // Leaves the controller with a last result that is editable (typed into its application)
    // or not (left on the clipboard), and with a placement waiting or none. Both at once: an
    // equation kept waiting on the clipboard by the next dictation, which was typed.
    void lastResult(bool editable, bool placementWaiting)
    {
        if (editable && placementWaiting) {
            changeSettings([](TesselSettings &s) { s.confirmBeforePasteEquation = true; });
            formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2")));
            dictate(QStringLiteral("x squared"), DictationMode::equation);
            ASSERT_EQ(controller->state().kind(), DictationState::Kind::confirming);
            dictate(QStringLiteral("Hello."));
            changeSettings([](TesselSettings &s) { s.confirmBeforePasteEquation = false; });
        } else if (editable) {
            dictate(QStringLiteral("Hello."));
        } else {
            leaveOnClipboard(QStringLiteral("Hello."));
            if (!placementWaiting)
                controller->placementDone();
        }
        ASSERT_EQ(controller->lastResultIsEditable(), editable);
        ASSERT_EQ(controller->toPlace().has_value(), placementWaiting);
    }
    // Advances virtual time and lets the card hide or show.
    void wait(double seconds)
    {
        advance(seconds);
        settleMotion();
    }
    bool shown() const { return hud.panel()->isVisible(); }
    QRect card() const { return hud.panel()->geometry(); }

    AnimationClock animations;
    std::shared_ptr<FakePillDesktop> desktop = std::make_shared<FakePillDesktop>();
    std::shared_ptr<FakeHUDHost> host = std::make_shared<FakeHUDHost>();
    std::optional<BarPlacement> barPlacement;
    QStringList said;
    PanelMotion motion {[] { return true; }};
    PillController pill;
    HUDController hud;
};

DictationRecord withSpans(DictationRecord r)
{
    r.spans = {QStringLiteral("x^2")};
    r.output = QStringLiteral("$x^2$");
    return r;
}

DictationRecord withNote(DictationRecord r)
{
    r.note = QStringLiteral("Pasted, not typed.");
    return r;
}

DictationRecord withStatus(DictationRecord r, FormatResult::Status status)
{
    r.status = status;
    return r;
}

struct UpdateCase
{
    const char *name;
    DictationState state;
    bool barOn;
    bool editable;
    bool placementWaiting;
    bool shown;
    std::optional<double> endsAfter; // seconds until the controller is returned to idle
};

} // namespace

TEST_F(HUDCard, EachStateShowsOrHidesTheCardAndArmsItsTimer)
{
    const DictationRecord plain = record(QStringLiteral("Hello."));
    const UpdateCase cases[] = {
        {"recording, bar on", DictationState::recording(DictationMode::autoDetect), true, false,
         false, false, std::nullopt},
        {"recording, bar off", DictationState::recording(DictationMode::equation), false, false,
         false, true, std::nullopt},
        {"transcribing, bar off", DictationState::transcribing(DictationMode::dictate), false,
         false, false, true, std::nullopt},
        {"formatting, bar on", DictationState::formatting(DictationMode::dictate), true, false,
         false, false, std::nullopt},
        {"inserting, bar off", DictationState::inserting(), false, false, false, true,
         std::nullopt},
        {"confirming, bar on", DictationState::confirming(withSpans(plain)), true, false, false,
         true, std::nullopt},
        {"result left on the clipboard", DictationState::result(withSpans(plain)), false, true,
         true, false, std::nullopt},
        {"plain result, bar on", DictationState::result(plain), true, false, false, false, 1.2},
        {"repaired plain result, bar on",
         DictationState::result(withStatus(plain, FormatResult::Status::repaired)), true, true,
         false, false, 1.2},
        {"plain result, bar off", DictationState::result(plain), false, false, false, true, 2.5},
        {"editable plain result, bar off", DictationState::result(plain), false, true, false, true,
         5},
        {"result with math, bar on", DictationState::result(withSpans(plain)), true, false, false,
         true, 2.5},
        {"result with a note, bar on", DictationState::result(withNote(plain)), true, true, false,
         true, 5},
        {"fallen-back result, bar on",
         DictationState::result(withStatus(plain, FormatResult::Status::fellBack)), true, false,
         false, true, 2.5},
        {"error", DictationState::error(QStringLiteral("No speech heard.")), true, false, false,
         true, 4},
        {"idle", DictationState::idle(), false, false, false, false, std::nullopt},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        enter(DictationState::idle());
        ASSERT_FALSE(shown());
        host->barShown = c.barOn;
        lastResult(c.editable, c.placementWaiting);
        enter(c.state);
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(hud.hidePending(), c.endsAfter.has_value());
        // Only a shown result the user can click to change takes the pointer.
        EXPECT_EQ(hud.panel()->ignoresMouseEvents(),
                  !(c.shown && c.state.kind() == DictationState::Kind::result && c.editable));
        if (c.endsAfter) {
            wait(*c.endsAfter - 0.05);
            EXPECT_EQ(controller->state(), c.state);
            wait(0.05);
            EXPECT_EQ(controller->state(), DictationState::idle());
            EXPECT_FALSE(shown());
        } else {
            wait(60);
            EXPECT_EQ(controller->state(), c.state);
            EXPECT_EQ(shown(), c.shown);
        }
    }
}

TEST_F(HUDCard, AnErrorIsAnnouncedOnce)
{
    enter(DictationState::error(QStringLiteral("The microphone is off.")));
    EXPECT_EQ(said, QStringList {QStringLiteral("The microphone is off.")});
    EXPECT_TRUE(hud.view()->texts().contains(QStringLiteral("The microphone is off.")));
    wait(4);
    EXPECT_EQ(said.size(), 1);
}

TEST_F(HUDCard, APointerRestingOnTheCardKeepsItUntilItLeaves)
{
    host->barShown = false;
    lastResult(true, false);
    const DictationState result = DictationState::result(record(QStringLiteral("Hello.")));
    enter(result);
    ASSERT_FALSE(hud.panel()->ignoresMouseEvents());
    host->pointerOnCard = true;
    wait(5);
    EXPECT_EQ(controller->state(), result);
    EXPECT_TRUE(shown());
    wait(3); // the check repeats every second
    EXPECT_EQ(controller->state(), result);
    wait(0.5);
    host->pointerOnCard = false; // the pointer leaves half-way between two checks
    wait(0.49);
    EXPECT_EQ(controller->state(), result);
    wait(0.01);
    EXPECT_EQ(controller->state(), DictationState::idle());
    EXPECT_FALSE(shown());
}

TEST_F(HUDCard, APointerThatNeverLeavesHoldsTheCardOnlySoLong)
{
    host->barShown = false;
    enter(DictationState::result(withNote(record(QStringLiteral("Hello.")))));
    host->pointerOnCard = true;
    wait(HUDController::resultSeconds + HUDController::longestHoverHoldSeconds - 0.1);
    EXPECT_TRUE(shown());
    wait(HUDController::hoverRecheckSeconds + 0.2);
    EXPECT_EQ(controller->state(), DictationState::idle());
    EXPECT_FALSE(shown());
}

// Setup's window, centred, has Back and Continue at its bottom, where the card would sit above
// the bar: the card goes where it covers none of that window.
TEST_F(HUDCard, TheCardLeavesOurFocusedWindowUncovered)
{
    const QRect visible(0, 0, 1440, 875);
    const struct
    {
        const char *name;
        QRect window;
        bool barOn;
    } cases[] = {
        {"setup window, bar on", QRect(410, 142, 620, 620), true},
        {"setup window, no bar", QRect(410, 60, 620, 620), false},
        {"a tall window leaves room at its side", QRect(300, 0, 620, 875), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host->barShown = c.barOn;
        host->window = HUDHost::Window {c.window, {}};
        enter(DictationState::error(QStringLiteral("No speech heard.")));
        ASSERT_TRUE(shown());
        EXPECT_FALSE(card().intersects(c.window)) << card().x() << "," << card().y();
        EXPECT_TRUE(visible.contains(card())) << card().x() << "," << card().y();
        enter(DictationState::idle());
    }
}

// On 1366 × 768 a centred setup window leaves no room beside it for the card: it floats over
// the window where it covers none of its controls.
TEST_F(HUDCard, WithNoRoomBesideOurWindowTheCardCoversNoneOfItsControls)
{
    desktop->screenList = {{QRectF(0, 0, 1366, 768), QRectF(0, 0, 1366, 768)}};
    const QRect window(373, 69, 620, 630);
    const QRect back(393, 644, 90, 32);
    const QRect next(883, 644, 90, 32);
    const QRect field(393, 300, 580, 120);
    const QRect link(393, 470, 200, 20);
    host->window = HUDHost::Window {window, {back, next, field, link}};
    for (const bool barOn : {true, false}) {
        SCOPED_TRACE(barOn ? "bar on" : "no bar");
        host->barShown = barOn;
        pill.place(false);
        enter(DictationState::error(QStringLiteral("No speech heard.")));
        ASSERT_TRUE(shown());
        for (const QRect &control : host->window->controls)
            EXPECT_FALSE(card().intersects(control)) << card().x() << "," << card().y();
        EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(card())) << card().x() << "," << card().y();
        enter(DictationState::idle());
    }
}

TEST(HUDPlacement, AwayFromOurWindowKeepsAFreePlaceAndFallsBackToWhereItWas)
{
    const QRect visible(0, 0, 1366, 768);
    const QRect card(453, 572, 460, 136);
    // Not over the window: it stays.
    EXPECT_EQ(HUDController::awayFrom({QRect(0, 0, 300, 300), {}}, visible, card), card);
    // A small window: the card goes above it, clear of the whole window.
    const QRect small(453, 500, 460, 200);
    const QRect above = HUDController::awayFrom({small, {}}, visible, card);
    EXPECT_FALSE(above.intersects(small));
    // A window filling the screen with controls everywhere: nowhere is free, so it stays.
    QList<QRect> everywhere;
    for (int y = 0; y < 768; y += 40)
        for (int x = 0; x < 1366; x += 100)
            everywhere.append(QRect(x, y, 90, 30));
    EXPECT_EQ(HUDController::awayFrom({visible, everywhere}, visible, card), card);
}

namespace {

// Calls `onShow` when the watched widget is shown.
class ShowWatch : public QObject
{
public:
    explicit ShowWatch(std::function<void()> onShow) : m_onShow(std::move(onShow)) { }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            m_onShow();
        return false;
    }

private:
    std::function<void()> m_onShow;
};

} // namespace

// The first result with maths after start (the renderer warmed as the application does): the
// card appears once, with the formula already typeset; the plain form never shows before it.
TEST_F(HUDCard, TheFirstMathResultShowsTypesetWithoutASwap)
{
    // Owned as the application's model owns it: for the whole run.
    static QObject *const application = new QObject;
    MathView::warmUp(application);
    ASSERT_TRUE(QTest::qWaitFor([] { return !MathImageClient::shared().isBusy(); }, 60000));

    host->barShown = false;
    std::optional<bool> drawnWhenShown;
    bool textEverShown = false;
    const auto math = [this] { return hud.view()->findChild<MathView *>(); };
    ShowWatch watch([&] {
        if (MathView *view = math(); view && !drawnWhenShown)
            drawnWhenShown = view->isDrawn();
    });
    hud.panel()->installEventFilter(&watch);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (MathView *view = math(); view && view->fallbackVisible())
            textEverShown = true;
    });
    poll.start(2);

    DictationRecord equation = withSpans(record(QStringLiteral("x")));
    equation.mode = DictationMode::equation;
    equation.spans = {QStringLiteral("\\frac{d}{dx} x^2 = 2x")};
    enter(DictationState::result(equation));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(); }, 60000));
    settleMotion();
    ASSERT_TRUE(drawnWhenShown.has_value());
    EXPECT_TRUE(*drawnWhenShown);
    EXPECT_FALSE(textEverShown);
    ASSERT_TRUE(math());
    EXPECT_GT(math()->reportedHeight(), MathView::displayMinimum);
    // Its time counts from when it showed.
    EXPECT_TRUE(hud.hidePending());
    const QImage card = hud.view()->grab().toImage();
    card.save(TestHome::picturePath(QStringLiteral("parlo-card-first-math.png")));
    EXPECT_GT(
        WidgetRendering::countPixels(card, [](const QColor &c) { return c.lightness() < 100; }),
        200);
}

TEST_F(HUDCard, ANewStateStopsThePendingEnd)
{
    host->barShown = false;
    enter(DictationState::result(record(QStringLiteral("Hello."))));
    wait(2);
    enter(DictationState::recording(DictationMode::autoDetect));
    EXPECT_FALSE(hud.hidePending());
    wait(10);
    EXPECT_EQ(controller->state(), DictationState::recording(DictationMode::autoDetect));
    EXPECT_TRUE(shown());
}

TEST_F(HUDCard, WhileTheEditorIsOpenEveryStateHidesTheCard)
{
    host->barShown = false;
    enter(DictationState::confirming(withSpans(record(QStringLiteral("x")))));
    ASSERT_TRUE(shown());
    host->editorOpen = true;
    for (const DictationState &state :
         {DictationState::confirming(withSpans(record(QStringLiteral("y")))),
          DictationState::error(QStringLiteral("Too long.")),
          DictationState::recording(DictationMode::dictate)}) {
        enter(state);
        EXPECT_FALSE(shown()) << describe(state).toStdString();
        EXPECT_TRUE(hud.panel()->ignoresMouseEvents());
        EXPECT_FALSE(hud.hidePending());
    }
    EXPECT_TRUE(said.isEmpty());
}

TEST_F(HUDCard, SitsAboveABottomBarAndBelowATopOne)
{
    enter(DictationState::error(QStringLiteral("No speech heard.")));
    ASSERT_TRUE(shown());
    // 4 above the bar panel, whose top is at 900 − 81 = 819 in Qt's coordinates.
    EXPECT_EQ(card().y() + card().height(), 819 - 4);
    EXPECT_EQ(card().x(), 720 - 230);
    EXPECT_EQ(card().width(), 460);
    EXPECT_EQ(card().height(), hud.view()->cardHeight());
    EXPECT_FALSE(hud.cardIsBelowBar());

    enter(DictationState::idle());
    barPlacement = BarPlacement {BarPlacement::Edge::middle, BarPlacement::Edge::end, 0, 0};
    pill.place(false);
    ASSERT_EQ(pill.panel()->geometry().y(), 0);
    enter(DictationState::error(QStringLiteral("No speech heard.")));
    EXPECT_EQ(card().y(), 48 + 4);
    EXPECT_TRUE(hud.cardIsBelowBar());
}

TEST_F(HUDCard, WithoutTheBarTheCardSitsAtTheTopCentre)
{
    host->barShown = false;
    enter(DictationState::transcribing(DictationMode::autoDetect));
    EXPECT_EQ(card().topLeft(), QPoint(490, 24));
    EXPECT_FALSE(hud.cardIsBelowBar());

    // The bar on, but its panel on no screen: the top centre too.
    enter(DictationState::idle());
    host->barShown = true;
    pill.panel()->move(5000, 5000);
    enter(DictationState::error(QStringLiteral("Nothing heard.")));
    EXPECT_EQ(card().topLeft(), QPoint(490, 24));
}

TEST_F(HUDCard, WithoutAMainScreenNothingShowsButTheTimerRuns)
{
    desktop->noMainScreen = true;
    enter(DictationState::error(QStringLiteral("Nothing heard.")));
    EXPECT_FALSE(shown());
    wait(4);
    EXPECT_EQ(controller->state(), DictationState::idle());
}

TEST_F(HUDCard, AGrowingCardKeepsTheEdgeAwayFromTheBar)
{
    const QString longMessage = QStringLiteral(
        "The speech model could not be loaded because its file is damaged. Parlo will download "
        "it again the next time it starts, which may take a few minutes on a slow connection.");
    // Above the bar: the bottom edge stays and the card grows upwards.
    enter(DictationState::error(QStringLiteral("Short.")));
    const QRect before = card();
    hud.view()->setState(DictationState::error(longMessage));
    settle(); // the new rows show, then the card lays itself out
    EXPECT_GT(card().height(), before.height());
    EXPECT_EQ(card().bottom(), before.bottom());

    // At the top of the screen: the top edge stays.
    enter(DictationState::idle());
    host->barShown = false;
    enter(DictationState::error(QStringLiteral("Short.")));
    const QRect top = card();
    hud.view()->setState(DictationState::error(longMessage));
    settle();
    EXPECT_GT(card().height(), top.height());
    EXPECT_EQ(card().top(), top.top());
    EXPECT_EQ(card().height(), hud.view()->cardHeight());

    animations.advance(HUDView::stateChangeMs + 20); // the rows' fade-in
    const QImage image
        = WidgetRendering::render(*hud.panel(), QStringLiteral("hudcontroller-error"));
    EXPECT_GT(WidgetRendering::inkPixels(image), 500); // the wrapped message is drawn
}

TEST_F(HUDCard, RestingFrameFollowsTheBar)
{
    // Above the bottom bar: bottom edge 4 above the bar panel's top, centred on the anchor.
    EXPECT_EQ(hud.restingFrame(), QRect(490, 819 - 4, 460, 0));
    host->barShown = false;
    // The top of the visible frame less 300.
    EXPECT_EQ(hud.restingFrame(), QRect(490, 300, 460, 0));
    desktop->noMainScreen = true;
    EXPECT_EQ(hud.restingFrame(), QRect(490, 300, 460, 0));
    desktop->screenList.clear();
    EXPECT_EQ(hud.restingFrame(), QRect(0, 0, 460, 0));
}

TEST_F(HUDCard, HoverAndClicksReachTheModel)
{
    QList<bool> hovering;
    int editorRequests = 0;
    QObject::connect(&hud, &HUDController::hoveringChanged, [&](bool on) { hovering.append(on); });
    QObject::connect(&hud, &HUDController::editRequested, [&] { ++editorRequests; });
    emit hud.view()->hoveringChanged(true);
    emit hud.view()->hoveringChanged(false);
    EXPECT_EQ(hovering, (QList<bool> {true, false}));
    emit hud.view()->editRequested();
    EXPECT_EQ(editorRequests, 1);
    // The view follows the published state even while the card is hidden.
    controller->previewState(DictationState::transcribing(DictationMode::autoDetect));
    EXPECT_TRUE(hud.view()->texts().contains(HUDView::transcribingText));
    settle();
}
