#include "AnimationClock.h"
#include "Panels/PillController.h"
#include "Panels/PillGeometry.h"
#include "Panels/PillHover.h"
#include "Panels/PillLayout.h"
#include "Panels/PillPanel.h"
#include "Panels/PillView.h"
#include "Support/FakePillDesktop.h"

#include <QAccessible>
#include <gtest/gtest.h>

// Screens here are 1440 × 900 with a 25-pixel panel along the bottom, so the visible frame is
// (0, 25, 1440, 875) in the placement's coordinates, as in the placement's own examples.

TEST(BarGeometry, PanelFramesAndOffsets)
{
    const QRectF v(0, 25, 1440, 875);
    const QPointF standard = BarPlacement::standard.point(v);
    EXPECT_EQ(standard, QPointF(720, 33));
    EXPECT_EQ(PillGeometry::panelFrame(standard, v), QRectF(540, 33, 360, 48));

    const QPointF left(31, 462.5);
    const QRectF leftPanel = PillGeometry::panelFrame(left, v);
    EXPECT_EQ(leftPanel.x(), 0);
    EXPECT_EQ(PillGeometry::layoutOffset(left, leftPanel), -149);

    const QPointF top(720, 900 - 38);
    const QRectF topPanel = PillGeometry::panelFrame(top, v);
    EXPECT_EQ(topPanel.y() + topPanel.height(), 900); // top meets the visible frame's top
    EXPECT_EQ(top.y() - topPanel.y(), 10);
}

TEST(BarGeometry, HotZone)
{
    const QRectF panel(540, 33, 360, 48);
    const double ax = 720;
    const auto hovering = [&](double dx, double width) {
        return PillGeometry::pointInRect(QPointF(ax + dx, 33 + 10),
                                         PillGeometry::hotZone(panel, ax, width));
    };
    EXPECT_TRUE(hovering(60, PillGeometry::hotZoneWidth(false, false)));
    EXPECT_FALSE(hovering(100, PillGeometry::hotZoneWidth(false, false)));
    EXPECT_TRUE(hovering(100, PillGeometry::hotZoneWidth(true, false)));
    EXPECT_TRUE(hovering(100, PillGeometry::hotZoneWidth(false, true)));
    // 34 high from the panel's bottom, top edge outside.
    EXPECT_FALSE(
        PillGeometry::pointInRect(QPointF(ax, 33 + 34), PillGeometry::hotZone(panel, ax, 150)));
    // Kept inside the panel at the left rest.
    EXPECT_EQ(PillGeometry::hotZone(QRectF(0, 33, 360, 48), 31, 340).x(), 0);
}

TEST(BarGeometry, ScreensUnderTheMouseAndContainingAPoint)
{
    const QList<PillScreen> screens {{QRectF(0, 0, 100, 100), {}}, {QRectF(100, 0, 100, 100), {}}};
    // The mouse test takes the top edge in and the bottom out; a point test the reverse.
    EXPECT_EQ(PillGeometry::screenUnderMouse(screens, {100, 50})->frame.x(), 100);
    EXPECT_EQ(PillGeometry::screenContaining(screens, {100, 50})->frame.x(), 100);
    EXPECT_TRUE(PillGeometry::screenUnderMouse(screens, {50, 100}));
    EXPECT_FALSE(PillGeometry::screenContaining(screens, {50, 100}));
    EXPECT_FALSE(PillGeometry::screenUnderMouse(screens, {50, 0}));
    EXPECT_TRUE(PillGeometry::screenContaining(screens, {50, 0}));
    EXPECT_FALSE(PillGeometry::screenContaining(screens, {300, 50}));
    EXPECT_EQ(PillGeometry::draggedAnchor({10, 10}, {720, 33}, {-40, 510}), QPointF(670, 533));
}

namespace {

// A point of the placement's coordinates as Qt's, on the shared desktop's 900-high main screen.
QPointF qt(QPointF bottomLeft)
{
    return {bottomLeft.x(), 900 - bottomLeft.y()};
}

// The bar's controller on the shared test desktop (a main 1440 × 900 screen whose bottom 25
// pixels are taken; a test may add a second 1920 × 1080 screen to its right), with the stored
// placement, the stores and the taps kept in plain fields.
struct ControllerFixture
{
    ControllerFixture()
        : controller([this] { return stored; }, desktop, [this] { return reduceMotion; },
                     [] { return 0.0; })
    {
        QObject::connect(&controller, &PillController::placementChosen,
                         [this](const std::optional<BarPlacement> &placement) {
                             stored = placement;
                             ++stores;
                         });
        QObject::connect(&controller, &PillController::tapped, [this] { ++taps; });
    }

    QRect panel() const { return controller.panel()->geometry(); }
    void dragTo(QPointF qtMouse)
    {
        desktop->pointer = qtMouse;
        controller.dragChanged();
    }

    AnimationClock clock;
    std::shared_ptr<FakePillDesktop> desktop = std::make_shared<FakePillDesktop>();
    std::optional<BarPlacement> stored;
    int stores = 0;
    int taps = 0;
    bool reduceMotion = false;
    PillController controller;
};

} // namespace

TEST(BarController, PlacesTheStandardBarAtTheBottomCentre)
{
    ControllerFixture f;
    f.controller.place(false);
    EXPECT_EQ(f.controller.anchor(), QPointF(720, 33));
    // Panel (540, 33, 360, 48) in the placement's coordinates; Qt's top is 900 − 81.
    EXPECT_EQ(f.panel(), QRect(540, 819, 360, 48));
    EXPECT_EQ(f.controller.layout()->offset(), 0);
    EXPECT_EQ(f.controller.anchorOnScreen(), QPointF(720, 867));
}

TEST(BarController, PlacesAtTheStoredPlacementOnTheScreenUnderTheMouse)
{
    ControllerFixture f;
    f.stored = BarPlacement {BarPlacement::Edge::start, std::nullopt, 0, 0.5};
    f.controller.place(false);
    EXPECT_EQ(f.controller.anchor(), QPointF(31, 462.5));
    EXPECT_EQ(f.panel().x(), 0);
    EXPECT_EQ(f.controller.layout()->offset(), -149);

    f.stored = BarPlacement {BarPlacement::Edge::middle, BarPlacement::Edge::end, 0, 0};
    f.controller.place(false);
    EXPECT_EQ(f.panel().top(), 0); // the top rest meets the visible frame's top

    // A second screen to the right; the mouse on it. Its visible frame is all of it:
    // (1440, −180, 1920, 1080) in the placement's coordinates.
    f.desktop->screenList.append({QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080)});
    f.desktop->pointer = {2000, 500};
    f.stored = BarPlacement {std::nullopt, std::nullopt, 0.25, 0.5};
    f.controller.place(false);
    EXPECT_EQ(f.controller.anchor(), QPointF(1440 + 480, -180 + 540));
    EXPECT_EQ(f.panel(), QRect(1440 + 480 - 180, 540 - 48, 360, 48));
}

TEST(BarController, AnAnimatedPlaceGlidesUnlessMotionIsReduced)
{
    ControllerFixture f;
    f.controller.place(false);
    f.stored = BarPlacement {BarPlacement::Edge::start, BarPlacement::Edge::start, 0, 0};
    f.controller.place(true);
    EXPECT_EQ(f.panel().x(), 540);
    f.clock.advance(PillController::moveMs + 20);
    EXPECT_EQ(f.panel().x(), 0);

    f.reduceMotion = true;
    f.stored.reset();
    f.controller.place(true);
    EXPECT_EQ(f.panel().x(), 540);
}

TEST(BarController, HoverOpensTheHotZoneAndTheClickThroughFollows)
{
    ControllerFixture f;
    f.controller.place(false);
    EXPECT_TRUE(f.controller.panel()->ignoresMouseEvents());
    const QPointF anchor = f.controller.anchor();
    const auto pointAt = [&](double dx) {
        f.desktop->pointer = qt(anchor + QPointF(dx, 10));
        f.controller.trackPointer();
        return f.controller.hover()->isHovering();
    };
    EXPECT_FALSE(pointAt(60)); // hidden: never hovering
    f.controller.panel()->show(); // showing looks at the pointer at once
    EXPECT_TRUE(f.controller.hover()->isHovering());
    EXPECT_FALSE(pointAt(400));
    EXPECT_FALSE(pointAt(100));
    EXPECT_TRUE(pointAt(60));
    EXPECT_FALSE(f.controller.panel()->ignoresMouseEvents());
    EXPECT_EQ(f.controller.view()->phase(), PillPhase::hint);
    EXPECT_TRUE(pointAt(100)); // the wide zone while hovering
    EXPECT_FALSE(pointAt(175));
    EXPECT_TRUE(f.controller.panel()->ignoresMouseEvents());

    PillFacts blocked;
    blocked.accessibilityGranted = false;
    f.controller.setFacts(blocked);
    EXPECT_TRUE(pointAt(100));

    f.controller.panel()->hide(); // hiding ends the hover
    EXPECT_FALSE(f.controller.hover()->isHovering());
    EXPECT_TRUE(f.controller.panel()->ignoresMouseEvents());
}

TEST(BarController, DroppingSnapsAndStoresThePlacement)
{
    ControllerFixture f;
    f.reduceMotion = true;
    f.controller.place(false);
    const QPointF start = qt(f.controller.anchor());

    // Near the left edge half-way up: a free vertical position.
    f.desktop->pointer = start;
    f.controller.dragChanged();
    EXPECT_TRUE(f.controller.isDragging());
    f.dragTo(start + QPointF(60 - 720, -(500 - 33)));
    EXPECT_EQ(f.controller.anchor(), QPointF(60, 500));
    f.controller.dragEnded();
    EXPECT_FALSE(f.controller.isDragging());
    ASSERT_TRUE(f.stored);
    EXPECT_EQ(f.stored->horizontal, BarPlacement::Edge::start);
    EXPECT_EQ(f.stored->vertical, std::nullopt);
    EXPECT_DOUBLE_EQ(f.stored->y, 475.0 / 875);
    EXPECT_EQ(f.controller.anchor(), QPointF(31, 500)); // glided to the left rest
    EXPECT_EQ(f.panel().x(), 0);

    // Near the bottom centre: the stored placement goes.
    const QPointF from = qt(f.controller.anchor());
    f.desktop->pointer = from;
    f.controller.dragChanged();
    f.dragTo(from + QPointF(700 - 31, -(40 - 500)));
    f.controller.dragEnded();
    EXPECT_EQ(f.stored, std::nullopt);
    EXPECT_EQ(f.stores, 2);
    EXPECT_EQ(f.controller.anchor(), QPointF(720, 33));

    // A drag end without a drag changes nothing.
    f.controller.dragEnded();
    EXPECT_EQ(f.stores, 2);
}

TEST(BarController, ADragStopsAtTheScreenEdgeAndDropsOnAnotherScreen)
{
    ControllerFixture f;
    f.reduceMotion = true;
    f.desktop->screenList.append({QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080)});
    f.controller.place(false);
    const QPointF start = qt(f.controller.anchor());
    f.desktop->pointer = start;
    f.controller.dragChanged();
    // Below the main screen: the anchor follows, the panel stays inside the visible frame.
    f.dragTo(start + QPointF(0, 200));
    EXPECT_EQ(f.controller.anchor(), QPointF(720, 33 - 200));
    EXPECT_EQ(f.panel().bottom() + 1, 875);

    // Onto the second screen, a quarter across and half-way up.
    f.dragTo(QPointF(1440 + 480, 540));
    f.controller.dragEnded();
    ASSERT_TRUE(f.stored);
    EXPECT_EQ(f.stored->horizontal, std::nullopt);
    EXPECT_EQ(f.stored->vertical, std::nullopt);
    EXPECT_DOUBLE_EQ(f.stored->x, 0.25);
    EXPECT_DOUBLE_EQ(f.stored->y, 0.5);
    EXPECT_EQ(f.panel(), QRect(1440 + 480 - 180, 540 - 48, 360, 48));
}

TEST(BarController, ATapReachesTheModelAndAPanelWithoutScreensStaysPut)
{
    ControllerFixture f;
    f.controller.place(false);
    const QRect before = f.panel();
    f.desktop->screenList.clear();
    f.controller.place(false);
    EXPECT_EQ(f.panel(), before);

    f.controller.view()->setFacts(PillFacts {});
    QAccessible::queryAccessibleInterface(f.controller.view())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(f.taps, 1);
}
