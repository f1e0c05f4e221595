/*
 * Checks the dictation bar in two layers. The BarPhase tests call PillLook's functions directly:
 * facts and hover give a phase, and the phase gives size, texts and drawing measures. The BarView
 * tests drive a real PillView through ViewFixture, which supplies the hover, the layout, the
 * callbacks, the reduce-motion answer and the frame time. A test sets facts or hover, advances the
 * clock by hand where an animation has to finish, then reads the view's geometry or renders it and
 * counts pixels near a palette colour. Reading before the clock moves shows the start of an
 * animation, and some tests rely on that.
 */
#include "AnimationClock.h"
#include "BarPlacement.h"
#include "Interfaces/MicrophoneLevel.h"
#include "Model/CrashJournal.h"
#include "Panels/Palette.h"
#include "Panels/PillHover.h"
#include "Panels/PillLayout.h"
#include "Panels/PillLook.h"
#include "Panels/PillView.h"
#include "Support/TestHome.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

using Kind = DictationState::Kind;

namespace {

// Sets the state alone; the remaining fields keep PillFacts' defaults, so a table row varies one
// thing at a time.
PillFacts facts(Kind state)
{
    PillFacts f;
    f.state = state;
    return f;
}

} // namespace

TEST(BarPhase, FollowsTheControllerStateAndTheIdleNotices)
{
    struct Case
    {
        const char *name;
        PillFacts facts;
        bool hovering;
        PillPhase phase;
    };
    // A result with a placement is the copied case; the same state without one is done.
    PillFacts copied = facts(Kind::result);
    copied.hasPlacement = true;
    const QString added = QStringLiteral("Added x to your dictionary");
    // These facts leave the state at its default and carry a message as well, so the expected
    // blocked phase proves that a missing permission or hotkey outranks both the message and the
    // hover.
    const PillFacts noAccess {.accessibilityGranted = false, .barMessage = added};
    const PillFacts noHotkeys {.hotkeysActive = false, .barMessage = added};
    const PillFacts message {.barMessage = added};
    // Access is missing here too, yet the phase stays listening: a recording under way outranks
    // the blocked notice.
    PillFacts recordingWithMessage = facts(Kind::recording);
    recordingWithMessage.accessibilityGranted = false;
    const Case cases[] = {
        {"recording", facts(Kind::recording), false, PillPhase::listening},
        {"recording hovered", facts(Kind::recording), true, PillPhase::listening},
        {"recording without access", recordingWithMessage, true, PillPhase::listening},
        {"confirming", facts(Kind::confirming), false, PillPhase::waiting},
        {"result typed", facts(Kind::result), false, PillPhase::done},
        {"result on clipboard", copied, false, PillPhase::copied},
        {"error", facts(Kind::error), true, PillPhase::problem},
        {"transcribing", facts(Kind::transcribing), false, PillPhase::working},
        {"formatting", facts(Kind::formatting), false, PillPhase::working},
        {"inserting", facts(Kind::inserting), false, PillPhase::working},
        {"idle", facts(Kind::idle), false, PillPhase::idle},
        {"idle hovered", facts(Kind::idle), true, PillPhase::hint},
        {"no accessibility beats message and hover", noAccess, true, PillPhase::blocked},
        {"no hotkeys beats message and hover", noHotkeys, true, PillPhase::blocked},
        {"message beats hover", message, true, PillPhase::message},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PillLook::phase(c.facts, c.hovering), c.phase) << c.name;
}

TEST(BarPhase, SizesByPhase)
{
    struct Case
    {
        PillPhase phase;
        bool handsFree;
        QSizeF size;
    };
    // Hands-free widens the listening bar by 22, from 128 to 150, which makes room for the stop
    // square.
    const Case cases[] = {
        {PillPhase::idle, false, {46, 9}},        {PillPhase::hint, false, {340, 30}},
        {PillPhase::listening, false, {128, 30}}, {PillPhase::listening, true, {150, 30}},
        {PillPhase::working, false, {84, 30}},    {PillPhase::done, false, {46, 30}},
        {PillPhase::copied, false, {46, 30}},     {PillPhase::waiting, false, {46, 30}},
        {PillPhase::problem, false, {46, 30}},    {PillPhase::blocked, false, {340, 30}},
        {PillPhase::message, false, {340, 30}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PillLook::barSize(c.phase, c.handsFree), c.size)
            << rawValue(c.phase).toStdString();
    // The placement code has its own constants for the bar's size. These two checks tie them to
    // PillLook's sizes, so changing one side alone fails here.
    EXPECT_EQ(PillLook::barSize(PillPhase::idle, false).width(),
              2 * BarPlacement::restingHalfWidth);
    EXPECT_EQ(PillLook::barSize(PillPhase::working, false).height(), BarPlacement::activeHeight);
}

TEST(BarPhase, OffsetKeepsTheBarInsideItsPanel)
{
    // The limit on either side is (360 - width) / 2 for the 360-wide panel. A 46-wide bar may move
    // 157, so -149 passes unchanged, while a 340-wide one has 10 to spare and is held at -10.
    EXPECT_EQ(PillLook::barOffset(-149, 46), -149); // half = 157
    EXPECT_EQ(PillLook::barOffset(-149, 340), -10); // half = 10
    EXPECT_EQ(PillLook::barOffset(149, 340), 10);
    // A 128-wide bar may move 116 either way, so 3 is kept as it is.
    EXPECT_EQ(PillLook::barOffset(3, 128), 3);
}

TEST(BarPhase, StrokeHeightsAndDotOpacities)
{
    // The height is the level times 28.8, held between 3 and 18: 0.3 gives 8.64, 0.625 just
    // reaches 18, and 0.7 would give 20.16 but stays at 18.
    EXPECT_DOUBLE_EQ(PillLook::strokeHeight(0), 3);
    EXPECT_NEAR(PillLook::strokeHeight(0.3), 8.64, 1e-9);
    EXPECT_DOUBLE_EQ(PillLook::strokeHeight(0.625), 18);
    EXPECT_DOUBLE_EQ(PillLook::strokeHeight(0.7), 18);
    EXPECT_DOUBLE_EQ(PillLook::strokeHeight(0.1), 3); // 2.88 rounds up to the dot

    // Opacity is 0.3 + 0.7 * p^3, where p falls from 1 to 0 over a 0.9 s period and each following
    // dot is 0.22 of a period behind. At time 0 that gives 1, about 0.307 and about 0.360 for the
    // three dots.
    EXPECT_DOUBLE_EQ(PillLook::dotOpacity(0, 0.0), 1);
    EXPECT_NEAR(PillLook::dotOpacity(1, 0.0), 0.3 + 0.7 * std::pow(0.22, 3), 1e-12);
    EXPECT_NEAR(PillLook::dotOpacity(2, 0.0), 0.3 + 0.7 * std::pow(0.44, 3), 1e-12);
    // Half a period in, p is 0.5, so the first dot stands at 0.3 + 0.7 * 0.125 = 0.3875.
    EXPECT_NEAR(PillLook::dotOpacity(0, 0.45), 0.3 + 0.7 * std::pow(0.5, 3), 1e-12);
    EXPECT_NEAR(PillLook::dotOpacity(0, 0.9), 1, 1e-12); // once per period
    // No time means the dots stand still, and then all three share one opacity.
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(PillLook::dotOpacity(i, std::nullopt), 0.9);
}

TEST(BarPhase, CheckStrokeRunsFromTheLeftDownThenUpToTheRight)
{
    const QPainterPath path = PillLook::checkStroke(QRectF(0, 0, 12, 10));
    // One move and two lines make three elements. The count is asserted first because elementAt
    // needs a valid index.
    ASSERT_EQ(path.elementCount(), 3);
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(0, 5.5));
    // The corner lies 36 % across, at x = 4.32, on the bottom edge; the start is 55 % of the way
    // down, at y = 5.5.
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(0.36 * 12, 10));
    EXPECT_EQ(QPointF(path.elementAt(2)), QPointF(12, 0));
}

TEST(BarPhase, AccessibilityValueFollowsThePhase)
{
    // The message is set for the whole table, so the other rows also show that it does not leak
    // into their values.
    PillFacts f {.barMessage = QStringLiteral("Added Fourier to your dictionary")};
    const std::pair<PillPhase, QString> cases[] = {
        {PillPhase::idle, "Idle"},
        {PillPhase::hint, "Idle"},
        {PillPhase::listening, "Listening"},
        {PillPhase::working, "Working"},
        {PillPhase::done, "Inserted"},
        {PillPhase::copied, "Copied to the clipboard"},
        {PillPhase::waiting, "Press Return to insert, Escape to cancel"},
        {PillPhase::problem, "Something went wrong"},
        {PillPhase::blocked,
         "Needs Accessibility permission. Click to open the desktop's settings."},
        {PillPhase::message, "Added Fourier to your dictionary"},
    };
    for (const auto &[phase, value] : cases)
        EXPECT_EQ(PillLook::accessibilityState(phase, f), value) << rawValue(phase).toStdString();
    // Hands-free changes the listening value, because finishing then takes a tap or a click rather
    // than letting the key go.
    f.isHandsFree = true;
    EXPECT_EQ(PillLook::accessibilityState(PillPhase::listening, f),
              "Listening hands-free. Tap the key or click to finish.");
    // The message is optional: the message phase without one must give an empty string.
    f.barMessage.reset();
    EXPECT_EQ(PillLook::accessibilityState(PillPhase::message, f), "");
    EXPECT_EQ(PillLook::hintText(HotkeyKey::rightOption),
              "Hold Right Alt to talk, or double-tap for hands-free");
    EXPECT_EQ(PillLook::blockedText(), "Click to let Parlo use the key and type");
}

namespace {

// A bar view on its own, with reduce motion switchable and a fixed frame time.
struct ViewFixture
{
    // The callbacks capture this, so a fixture has to stay where it was built. The reduce-motion
    // and time callbacks read the members when called, which lets a test change time afterwards.
    explicit ViewFixture(bool reduce = false)
        : reduceMotion(reduce),
          view(
              &hover, &layout,
              {[this] { ++taps; }, [this] { ++dragChanges; }, [this] { ++dragEnds; }}, nullptr,
              [this] { return reduceMotion; }, [this] { return time; })
    { }

    // Starts from the facts the view holds now, so fields such as hasPlacement carry over from
    // earlier steps. Hands-free does not carry over: leaving the argument out turns it off.
    void set(Kind state, bool handsFree = false)
    {
        PillFacts f = view.facts();
        f.state = state;
        f.isHandsFree = handsFree;
        view.setFacts(f);
    }
    QImage render()
    {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Clearing it also lets the tests read alpha 0 as
        // nothing drawn.
        image.fill(Qt::transparent);
        view.render(&image);
        return image;
    }

    // Declared before the view, so the clock is there when the view is built and is destroyed
    // after it.
    AnimationClock clock;
    bool reduceMotion;
    double time = 0;
    int taps = 0, dragChanges = 0, dragEnds = 0;
    PillHover hover;
    PillLayout layout;
    // Has to stay last: its constructor takes the addresses of hover and layout, and being
    // destroyed first it cannot outlive them.
    PillView view;
};

// Pixels of a colour close to `colour` inside `rect`.
int pixelsNear(const QImage &image, const QRect &rect, const QColor &colour)
{
    int count = 0;
    // QRect's bottom and right are the last row and column inside it, so the inclusive loops cover
    // exactly width times height pixels.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The alpha floor leaves out the faint shadow and half-faded marks. The tolerance of
            // 40 per channel lets in many of the softened pixels at the edges of letters and
            // strokes.
            if (c.alpha() > 200 && std::abs(c.red() - colour.red()) < 40
                && std::abs(c.green() - colour.green()) < 40
                && std::abs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    }
    return count;
}

} // namespace

TEST(BarView, EveryPhaseDrawsItsBarOnThePanelsBottomEdge)
{
    // One view goes through all the steps, so each step starts from what the one before left
    // behind and their order matters.
    ViewFixture f;
    MicrophoneLevel meter;
    f.view.setMeter(&meter);
    struct Step
    {
        const char *name;
        std::function<void()> apply;
        bool content; // draws marks in accent, ink or warning
    };
    const Step steps[] = {
        {"idle", [&] { f.set(Kind::idle); }, false},
        {"hint", [&] { f.hover.setHovering(true); }, true},
        {"listening",
         [&] {
             // The hover left by the hint step is taken away before the recording starts.
             f.hover.setHovering(false);
             f.set(Kind::recording);
             // The readings come after the state change because the view takes them in only while
             // listening.
             for (const float level : {0.1f, 0.3f, 0.7f, 0.5f, 0.2f, 0.9f, 0.4f, 0.05f})
                 meter.setValue(level);
         },
         true},
        {"listening-handsfree", [&] { f.set(Kind::recording, true); }, true},
        {"working", [&] { f.set(Kind::transcribing); }, true},
        {"done", [&] { f.set(Kind::result); }, true},
        {"copied",
         [&] {
             // The state is still result from the step before; adding a placement turns done into
             // copied.
             PillFacts p = f.view.facts();
             p.hasPlacement = true;
             f.view.setFacts(p);
         },
         true},
        {"waiting", [&] { f.set(Kind::confirming); }, true},
        {"problem", [&] { f.set(Kind::error); }, true},
        {"blocked",
         [&] {
             // Fresh facts rather than a copy: the error state left by the step before must not
             // outrank the blocked notice.
             PillFacts p;
             p.accessibilityGranted = false;
             f.view.setFacts(p);
         },
         true},
        {"message",
         [&] {
             PillFacts p;
             p.barMessage = QStringLiteral("Added Fourier to your dictionary");
             f.view.setFacts(p);
         },
         true},
        // Too long for one line: two, a size smaller.
        {"message-long",
         [&] {
             PillFacts p;
             p.barMessage = QStringLiteral("Parlo's built-in service stopped: it ended with "
                                           "code 1. Parlo tries again in 30 s.");
             p.barSymbol = QStringLiteral("exclamationmark.triangle.fill");
             f.view.setFacts(p);
         },
         true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        // A full second lets the size change and the content fade finish. Without it the bar would
        // still be on its way to targetSize and the marks could be too faint to count.
        f.clock.advance(1000);
        const QImage image = f.render();
        // Saved twice the size over a grey desktop, to be looked at.
        QImage shown(720, 96, QImage::Format_ARGB32_Premultiplied);
        shown.fill(QColor(0x88, 0x99, 0xAA));
        {
            // The inner scope ends the painter before the picture is saved.
            QPainter painter(&shown);
            painter.drawImage(shown.rect(), image);
        }
        shown.save(
            TestHome::picturePath(QStringLiteral("bar-%1.png").arg(QLatin1String(step.name))));
        EXPECT_EQ(image.size(), QSize(360, 48));
        const QRectF bar = f.view.barRect();
        EXPECT_EQ(bar.size(), f.view.targetSize());
        // A QRectF's bottom is top plus height, so 48 is the panel's very edge. The centre is 180,
        // half of 360, because no offset is set.
        EXPECT_EQ(bar.bottom(), 48);
        EXPECT_EQ(bar.center().x(), 180);
        // The card's white fills the bar's middle row.
        EXPECT_GT(pixelsNear(image, bar.toRect().adjusted(6, 0, -6, 0), Palette::card()), 0);
        // Nothing is drawn beside the bar but its faint shadow.
        EXPECT_LT(image.pixelColor(2, 10).alpha(), 40);
        // The colour of the marks depends on the phase, so the three are added up. The idle bar
        // must have none at all.
        const int marks = pixelsNear(image, bar.toRect(), Palette::accent())
            + pixelsNear(image, bar.toRect(), Palette::ink())
            + pixelsNear(image, bar.toRect(), Palette::warning());
        if (step.content)
            EXPECT_GT(marks, 4);
        else
            EXPECT_EQ(marks, 0);
    }
}

TEST(BarView, HandsFreeListeningShowsTheStopSquareAfterTheStrokes)
{
    ViewFixture f;
    f.set(Kind::recording, true);
    f.clock.advance(1000);
    QImage image = f.render();
    EXPECT_EQ(f.view.targetSize(), QSizeF(150, 30));
    // The square's centre: right end of the 109-wide row, 4 in from it, mid height.
    const QRect square(180 + 109 / 2 - 7, 48 - 15 - 2, 5, 5);
    // The patch starts at x = 180 + 54 - 7 = 227 and y = 48 - 15 - 2 = 31 and is 5 by 5. All 25 of
    // its pixels must be ink, so a square moved or shrunk by one pixel fails.
    EXPECT_EQ(pixelsNear(image, square, Palette::ink()), 25);

    f.set(Kind::recording, false);
    f.clock.advance(1000);
    image = f.render();
    EXPECT_EQ(f.view.targetSize(), QSizeF(128, 30));
    // The same patch is empty without hands-free, which shows that the ink above came from the
    // square and not from a stroke.
    EXPECT_EQ(pixelsNear(image, square, Palette::ink()), 0);
}

TEST(BarView, LevelsKeepTheLastSixteenReadingsAndStartAfreshEachListening)
{
    ViewFixture f;
    MicrophoneLevel meter;
    meter.setValue(0.8f); // before listening: not a reading of this window
    f.view.setMeter(&meter);
    f.set(Kind::recording);
    // Twenty readings go into sixteen places, so 0.01 to 0.04 drop out and 0.05 to 0.20 remain,
    // oldest first.
    for (int i = 1; i <= 20; ++i)
        meter.setValue(float(i) / 100);
    std::array<double, 16> expected {};
    // The expected values are divided as float and then widened, just as the readings are.
    // Dividing as double would differ in the last digits and break the exact comparison.
    for (int i = 0; i < 16; ++i)
        expected[i] = float(i + 5) / 100;
    EXPECT_EQ(f.view.levels(), expected);

    // Leaving the listening phase and coming back is what clears the levels; both the old sixteen
    // and the 0.5 sent in between must be gone.
    f.set(Kind::transcribing);
    meter.setValue(0.5f); // not listening: ignored
    f.set(Kind::recording);
    EXPECT_EQ(f.view.levels(), (std::array<double, 16> {}));
}

TEST(BarView, TheCheckDrawsItselfAfterADelay)
{
    ViewFixture f;
    f.set(Kind::result);
    // Progress is 0 at the start and still 0 after 40 ms, past half at 240 ms and exactly 1 at 440
    // ms. The advances add up.
    EXPECT_EQ(f.view.checkProgress(), 0);
    f.clock.advance(40);
    EXPECT_EQ(f.view.checkProgress(), 0);
    f.clock.advance(200);
    EXPECT_GT(f.view.checkProgress(), 0.5);
    f.clock.advance(200);
    EXPECT_EQ(f.view.checkProgress(), 1);
}

TEST(BarView, ReduceMotionStandsTheDotsStillDrawsTheCheckAndJumpsInSize)
{
    {
        // The clock is not advanced in this block: with reduced motion the final size and the
        // finished check must be there at once.
        ViewFixture f(true);
        f.time = 0.3;
        f.set(Kind::transcribing);
        // The frame time is 0.3, yet the view reports none, and dotOpacity takes that as standing
        // dots.
        EXPECT_EQ(f.view.dotsTime(), std::nullopt);
        EXPECT_EQ(f.view.barRect().size(), QSizeF(84, 30)); // no size animation
        f.set(Kind::result);
        EXPECT_EQ(f.view.checkProgress(), 1);
    }
    // The same steps with motion allowed, as the contrast: the dots take the fixture's time and
    // the size starts from the idle 46 by 9.
    ViewFixture moving;
    moving.time = 0.3;
    moving.set(Kind::transcribing);
    EXPECT_EQ(moving.view.dotsTime(), 0.3);
    EXPECT_EQ(moving.view.barRect().size(), QSizeF(46, 9)); // grows from the sliver
    // The 20 ms on top make sure the clock has passed the end of the size animation.
    moving.clock.advance(PillLook::phaseMs + 20);
    EXPECT_EQ(moving.view.barRect().size(), QSizeF(84, 30));
}

TEST(BarView, TheOffsetShiftsTheBarWithinThePanel)
{
    // Reduced motion makes barRect jump to its final place, so the clock need not be advanced.
    ViewFixture f(true);
    f.layout.setOffset(-149);
    EXPECT_EQ(f.view.barRect().center().x(), 180 - 149);
    // The layout still holds -149. The wider bar alone brings the shift down to -10, and offset()
    // reports this limited value, not the stored one.
    f.hover.setHovering(true); // the 340-wide hint
    EXPECT_EQ(f.view.barRect().center().x(), 180 - 10);
    EXPECT_EQ(f.view.offset(), -10);
}

TEST(BarView, ClickTapsAndAMoveOfFourPixelsDrags)
{
    ViewFixture f(true);
    // The hint makes the bar 340 wide, so the drag of 20 pixels from its centre stays on the
    // capsule.
    f.hover.setHovering(true);
    const QPointF centre = f.view.barRect().center();
    // Follows Qt's rules for mouse events: a move names no button of its own but lists the held
    // ones, and a release names the left button and lists none. sendEvent delivers at once, so the
    // counters can be read straight after.
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&f.view, &event);
    };
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // Three pixels are still within a click, so the release counts as a tap and no drag is
    // reported.
    send(QEvent::MouseMove, centre + QPointF(3, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre + QPointF(3, 0), Qt::NoButton);
    EXPECT_EQ(f.taps, 1);
    EXPECT_EQ(f.dragChanges, 0);

    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // Four pixels start the drag, here straight down, so vertical movement counts too. This move
    // and the next each report a change, which makes two.
    send(QEvent::MouseMove, centre + QPointF(0, 4), Qt::LeftButton);
    send(QEvent::MouseMove, centre + QPointF(20, 4), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre + QPointF(20, 4), Qt::NoButton);
    // The tap count is still 1 from the first click: a release that ends a drag is not a tap as
    // well.
    EXPECT_EQ(f.taps, 1);
    EXPECT_EQ(f.dragChanges, 2);
    EXPECT_EQ(f.dragEnds, 1);

    // A press beside the capsule is not the bar's.
    send(QEvent::MouseButtonPress, QPointF(2, 40), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(2, 40), Qt::NoButton);
    // The bar spans x from 10 to 350, so the press at x = 2 is on the panel but outside the
    // capsule.
    EXPECT_EQ(f.taps, 1);
}

TEST(BarView, IsOneAccessibleButtonWithThePhaseAsValue)
{
    ViewFixture f(true);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&f.view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Parlo dictation");
    EXPECT_EQ(accessible->text(QAccessible::Description),
              "Starts or stops a hands-free dictation. Drag it to move it.");
    // No children: the strokes, dots and texts are painted, and a screen reader meets one single
    // button.
    EXPECT_EQ(accessible->childCount(), 0);
    EXPECT_EQ(accessible->text(QAccessible::Value), "Idle");
    f.set(Kind::result);
    // Read through the interface fetched before the change, so the value has to come from the
    // present phase and not from a copy.
    EXPECT_EQ(accessible->text(QAccessible::Value), "Inserted");
    // The accessible press must run the same callback as a mouse click.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(f.taps, 1);
}

// The built-in service's sentence when its data folder cannot be written, as the launcher says
// it on the bar: with a long folder the sentence is cut, but never before its reason.
TEST(BarView, AServiceThatCannotWriteItsFolderShowsTheReasonOnTheBar)
{
    const QString folder = QStringLiteral("/tmp/parlo-test-home-a1b2c3/data/Parlo/service");
    const QString reasons[] = {
        QStringLiteral("the data folder is read-only: %1").arg(folder),
        QStringLiteral("the data folder is full, free some space: %1").arg(folder),
        QStringLiteral("the data folder cannot be written (permission denied): %1").arg(folder),
    };
    // Matched to the reasons by index: the words that have to survive the cut, while the folder
    // behind them may be lost.
    const QString shownReasons[] = {QStringLiteral("read-only"), QStringLiteral("full"),
                                    QStringLiteral("(permission denied)")};
    for (int i = 0; i < 3; ++i) {
        ViewFixture f;
        PillFacts p;
        p.barMessage = QStringLiteral("Parlo's built-in service stopped: %1. Parlo tries again in "
                                      "30 seconds.")
                           .arg(reasons[i]);
        p.barSymbol = QStringLiteral("exclamationmark.triangle.fill");
        f.view.setFacts(p);
        // A line break takes the place of a space, so joining with one finds a phrase that is
        // split over two lines. The clock need not move, as this reads the text and not the
        // picture.
        const QString shown = f.view.messageLines().join(u' ');
        EXPECT_TRUE(shown.contains(shownReasons[i])) << shown.toStdString();
    }
}

// A learned word the settings file could not take: the bar shows why, not only that it failed.
TEST(BarView, AWordNotSavedShowsTheReasonOnTheBar)
{
    ViewFixture f;
    PillFacts p;
    p.barMessage = QStringLiteral("Couldn’t save Orsitti to your dictionary: No space left on "
                                  "device. It keeps trying.");
    p.barSymbol = QStringLiteral("character.book.closed.fill");
    f.view.setFacts(p);
    f.clock.advance(1000);
    const QString shown = f.view.messageLines().join(u' ');
    EXPECT_TRUE(shown.contains(QStringLiteral("No space left"))) << shown.toStdString();
    const QImage image = f.render();
    EXPECT_EQ(image.size(), QSize(360, 48));
    EXPECT_GT(pixelsNear(image, f.view.barRect().toRect(), Palette::ink()), 4);
    // The picture is kept when the variable names a folder; the checks above do not depend on it.
    if (const QString keep = qEnvironmentVariable("PARLO_KEEP_SCREENSHOTS"); !keep.isEmpty())
        image.save(keep + QStringLiteral("/bar-word-not-saved.png"));
}

// The hint on hover is whole for every talk key: on one line where it fits, else on two, never
// cut with an ellipsis.
TEST(BarView, TheHintIsWholeForEveryTalkKey)
{
    for (const HotkeyKey key : allCases<HotkeyKey>()) {
        ViewFixture f;
        PillFacts p;
        p.talkKey = key;
        f.view.setFacts(p);
        const QStringList lines = f.view.hintLines();
        EXPECT_LE(lines.size(), 2) << rawValue(key).toStdString();
        // Equality with the full hint catches a dropped word as well as an ellipsis.
        EXPECT_EQ(lines.join(u' '), PillLook::hintText(key)) << rawValue(key).toStdString();
        // Drawn, it lies inside the bar with room at each end.
        f.hover.setHovering(true);
        // The two durations are added so that the content has finished fading in even if it begins
        // after the size change ends.
        f.clock.advance(PillLook::phaseMs + PillLook::contentFadeMs + 20);
        // Asserted, because the strips measured below are placed for a bar of this size.
        ASSERT_EQ(f.view.barRect().size(), QSizeF(340, 30));
        const QImage image = f.render();
        const QRect bar = f.view.barRect().toRect();
        const QColor ink = Palette::ink();
        EXPECT_GT(pixelsNear(image, bar.adjusted(12, 0, -12, 0), ink), 50)
            << rawValue(key).toStdString();
        // This strip and the next are the first and last 10 columns of the bar. QRect's right is
        // the last column inside, so right - 9 starts a strip exactly 10 wide.
        EXPECT_EQ(pixelsNear(image, QRect(bar.left(), bar.top(), 10, bar.height()), ink), 0);
        EXPECT_EQ(pixelsNear(image, QRect(bar.right() - 9, bar.top(), 10, bar.height()), ink), 0);
        if (qEnvironmentVariableIsSet("PARLO_TEST_PICTURES"))
            image.save(qEnvironmentVariable("PARLO_TEST_PICTURES") + u'/' + rawValue(key)
                       + QStringLiteral(".png"));
    }
}

// The sentence of a crash says where the words went, whole (never cut with an ellipsis), over a
// light desktop and a dark one.
TEST(BarView, TheCrashSentenceIsWholeOnTheBar)
{
    // Both sentences are checked, for words that were kept and words that were not; the pictures
    // further down are made for the first alone.
    for (const bool kept : {true, false}) {
        ViewFixture f;
        PillFacts p;
        p.barMessage = CrashJournal::message(true, kept);
        p.barSymbol = QStringLiteral("exclamationmark.triangle.fill");
        f.view.setFacts(p);
        f.clock.advance(1000);
        // Compares with the message itself, so a change of wording that no longer fits on the bar
        // fails here.
        EXPECT_EQ(f.view.messageLines().join(u' '), *p.barMessage);
        // Equality alone would accept an ellipsis that was already part of the message.
        EXPECT_FALSE(f.view.messageLines().join(u' ').contains(u'\u2026'));
        const QImage image = f.render();
        EXPECT_GT(pixelsNear(image, f.view.barRect().toRect(), Palette::ink()), 4);
        if (!kept)
            continue;
        for (const auto &[desktop, name] : {std::pair {QColor(0xE8, 0xEC, 0xF2), "light"},
                                            std::pair {QColor(0x1E, 0x22, 0x2A), "dark"}}) {
            // The bar's own image is transparent around the capsule, so the desktop colour shows
            // through there and at the softened edges.
            QImage shown(720, 96, QImage::Format_ARGB32_Premultiplied);
            shown.fill(desktop);
            {
                QPainter painter(&shown);
                painter.drawImage(shown.rect(), image);
            }
            EXPECT_TRUE(shown.save(TestHome::picturePath(
                QStringLiteral("bar-crash-%1.png").arg(QLatin1String(name)))));
        }
    }
}
