/*
 * Checks how panels are animated on and off the screen by stepping a test clock and reading a
 * widget's geometry, opacity and visibility between the steps. A test starts a motion with
 * present, dismiss or fit, advances the clock by some milliseconds, and asserts the state midway
 * or at the end. Several cases interrupt one motion with another: the later request must decide
 * whether the panel ends up visible, and the completion of an overtaken dismissal must not run.
 */
#include "AnimationClock.h"
#include "Panels/PanelMotion.h"

#include <QAbstractAnimation>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QRect target(100, 200, 460, 120);

class PanelMotionTest : public ::testing::Test
{
protected:
    PanelMotionTest()
    {
        panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        other.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    }

    // Present and let the animation end.
    void presentFully(QWidget &w, const QRect &frame = target)
    {
        motion.present(&w, frame, false);
        // 300 ms outlasts the longer of the two presentation times checked below, 220 ms, so the
        // slide and the fade have both ended.
        clock.advance(300);
    }

    // Declared before `motion`, whose callback reads it when called, so a test can switch reduced
    // motion on after construction.
    bool reduce = false;
    AnimationClock clock;
    PanelMotion motion {[this] { return reduce; }};
    QWidget panel;
    QWidget other;
};

} // namespace

TEST_F(PanelMotionTest, PresentingAHiddenPanelSlidesUpAndFadesIn)
{
    struct Row
    {
        bool reduce;
        int start; // y at the start
        int ms;
    };
    // With reduced motion the panel starts at its final place and only fades, in 120 ms. Otherwise
    // it starts 8 pixels lower, at y 208 for a target of 200, and takes 220 ms.
    for (const Row row : {Row {false, target.y() + 8, 220}, Row {true, target.y(), 120}}) {
        SCOPED_TRACE(row.reduce);
        reduce = row.reduce;
        QWidget w;
        w.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        motion.present(&w, target, false);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.windowOpacity(), 0);
        EXPECT_EQ(w.geometry(), target.translated(0, row.start - target.y()));

        clock.advance(row.ms / 2);
        // Ease-out: well past half opacity at half time, and not there yet.
        EXPECT_GT(w.windowOpacity(), 0.7);
        EXPECT_LT(w.windowOpacity(), 1);
        EXPECT_GE(w.y(), target.y());
        EXPECT_LE(w.y(), row.start);
        EXPECT_EQ(w.size(), target.size());

        // Steps 10 ms past the end: 110 + 120 = 230 ms for the 220 ms slide.
        clock.advance(row.ms / 2 + 10);
        EXPECT_EQ(w.geometry(), target);
        EXPECT_EQ(w.windowOpacity(), 1);
        EXPECT_EQ(motion.running(&w), nullptr);
    }
}

TEST_F(PanelMotionTest, PresentingAShownPanelJumpsToTheNewFrame)
{
    presentFully(panel);
    const QRect moved(300, 50, 460, 90);
    // No clock step follows. A panel already on screen must have its new frame when the call
    // returns, with no animation left running.
    motion.present(&panel, moved, false);
    EXPECT_EQ(panel.geometry(), moved);
    EXPECT_EQ(panel.windowOpacity(), 1);
    EXPECT_EQ(motion.running(&panel), nullptr);
}

TEST_F(PanelMotionTest, DismissFadesOutThenHidesAndRestoresOpacity)
{
    presentFully(panel);
    int completions = 0;
    motion.dismiss(&panel, [&] { ++completions; });
    // At 70 ms the fade is past half but the panel is still up; by 170 ms in total it is over, and
    // not before then may the panel hide and the completion run.
    clock.advance(70);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_LT(panel.windowOpacity(), 0.5);
    EXPECT_EQ(completions, 0);

    clock.advance(100);
    EXPECT_FALSE(panel.isVisible());
    // Opacity goes back to 1 once the panel is hidden, so the fade does not leave the widget
    // transparent for a later show.
    EXPECT_EQ(panel.windowOpacity(), 1);
    EXPECT_EQ(completions, 1);
}

TEST_F(PanelMotionTest, DismissingAHiddenPanelCompletesAtOnce)
{
    int completions = 0;
    // There is nothing on screen to fade, so the completion runs inside the call, without a clock
    // step.
    motion.dismiss(&panel, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(panel.isVisible());
    motion.dismiss(&panel); // no completion at all
    // Both dismissals count, although neither had anything to animate.
    EXPECT_EQ(motion.generation(&panel), 2u);
}

// A present that overtakes a fade-out leaves the panel on screen at full opacity, whether the
// fade had gone below half opacity or not, and the fade's completion never runs.
TEST_F(PanelMotionTest, PresentDuringDismissEndsVisible)
{
    // After 10 ms the opacity is still above one half and must jump to 1 as soon as the panel is
    // presented again. After 120 ms it is not, and full opacity is required only once the clock
    // has run.
    for (const int fadeMs : {10, 120}) {
        SCOPED_TRACE(fadeMs);
        presentFully(panel);
        int completions = 0;
        motion.dismiss(&panel, [&] { ++completions; });
        clock.advance(fadeMs);
        const bool aboveHalf = panel.windowOpacity() > 0.5;
        EXPECT_EQ(aboveHalf, fadeMs == 10);

        motion.present(&panel, target, false);
        if (aboveHalf) {
            EXPECT_EQ(panel.windowOpacity(), 1);
        }
        // Long enough for the abandoned fade to have ended as well, so a late hide or completion
        // from it would show here.
        clock.advance(500);
        EXPECT_TRUE(panel.isVisible());
        EXPECT_EQ(panel.windowOpacity(), 1);
        EXPECT_EQ(panel.geometry(), target);
        EXPECT_EQ(completions, 0);
    }
}

TEST_F(PanelMotionTest, DismissDuringPresentEndsHidden)
{
    motion.present(&panel, target, false);
    clock.advance(100);
    int completions = 0;
    motion.dismiss(&panel, [&] { ++completions; });
    clock.advance(500);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.windowOpacity(), 1);
    EXPECT_EQ(completions, 1);
}

TEST_F(PanelMotionTest, OfTwoDismissalsOnlyTheSecondCompletes)
{
    presentFully(panel);
    int first = 0;
    int second = 0;
    motion.dismiss(&panel, [&] { ++first; });
    clock.advance(50);
    // Comes 50 ms into the first fade. The panel still hides, but the overtaken completion is
    // dropped rather than run along with the new one.
    motion.dismiss(&panel, [&] { ++second; });
    clock.advance(500);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(PanelMotionTest, GenerationsCountPerPanel)
{
    EXPECT_EQ(motion.generation(&panel), 0u);
    motion.present(&panel, target, false);
    motion.dismiss(&panel);
    motion.present(&panel, target, false);
    // Present, dismiss and present make three: a request counts even when it overtakes one that is
    // still running.
    EXPECT_EQ(motion.generation(&panel), 3u);
    EXPECT_EQ(motion.generation(&other), 0u);

    // A dismissal of another panel does not touch this one's fade-out.
    presentFully(other);
    int completions = 0;
    motion.dismiss(&panel, [&] { ++completions; });
    motion.present(&other, target, false);
    clock.advance(500);
    EXPECT_EQ(completions, 1);
}

TEST_F(PanelMotionTest, FitChangesTheHeightOfAShownPanel)
{
    struct Row
    {
        const char *name;
        bool shown;
        double height;
        bool keepTop;
        QRect expected;
    };
    // The target's bottom edge is at 200 + 120 = 320. Keeping it, a height of 180 moves y to 320 -
    // 180 = 140, and a height of 60 moves it to 260. Keeping the top leaves y at 200.
    const Row rows[] = {
        {"grows keeping the top", true, 180, true, {100, 200, 460, 180}},
        {"grows keeping the bottom", true, 180, false, {100, 140, 460, 180}},
        {"shrinks keeping the bottom", true, 60, false, {100, 260, 460, 60}},
        {"10 or less is ignored", true, 10, true, target},
        {"half a pixel is ignored", true, 120.5, true, target},
        {"hidden panels stay", false, 180, true, target},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QWidget w;
        w.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        w.setGeometry(target);
        if (row.shown)
            w.show();
        motion.fit(&w, row.height, row.keepTop);
        EXPECT_EQ(w.geometry(), row.expected);
    }
}

TEST_F(PanelMotionTest, FitDuringTheSlideEndsAtTheFittedFrame)
{
    motion.present(&panel, target, false);
    clock.advance(60);
    // Only 60 ms of the 220 ms slide have passed. The new height must apply at once, and the slide
    // must then end at it instead of the 120 it was started with.
    motion.fit(&panel, 200, true);
    EXPECT_EQ(panel.height(), 200);
    clock.advance(300);
    EXPECT_EQ(panel.geometry(), QRect(100, 200, 460, 200));
}
