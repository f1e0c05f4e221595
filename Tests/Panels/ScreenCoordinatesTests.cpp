/*
 * Checks a conversion between Qt's coordinates, where y grows downwards, and coordinates that
 * start at the primary screen's bottom left corner with y growing upwards. Points and rectangles
 * are flipped first; then a placement is turned into the bar's anchor, and last a dropped anchor
 * is turned back into a placement. Anchors and drops are in Qt's coordinates, while a placement's
 * fractions count from the left and bottom of the visible area.
 */
#include "Panels/ScreenCoordinates.h"

#include <gtest/gtest.h>

using Edge = BarPlacement::Edge;

namespace {

void expectPoint(const QPointF &actual, const QPointF &expected)
{
    EXPECT_DOUBLE_EQ(actual.x(), expected.x());
    EXPECT_DOUBLE_EQ(actual.y(), expected.y());
}

// A 1440 by 900 primary screen with a 25-pixel dock at its bottom: the visible frame that the
// placement arithmetic measures as origin (0, 25), 1440 by 875 is Qt's (0, 0, 1440, 875).
const ScreenCoordinates laptop(QRectF(0, 0, 1440, 900));
const QRectF laptopVisible(0, 0, 1440, 875);

// Beside it, right and 180 pixels higher, a 1920 by 1080 screen with a 40-pixel bottom panel.
const QRectF besideVisible(1440, -180, 1920, 1040);

// A primary screen that is not at Qt's origin: a larger screen sits to its left.
const ScreenCoordinates rightPrimary(QRectF(1920, 0, 1440, 900));
const QRectF leftVisible(0, 0, 1920, 1080);

} // namespace

TEST(ScreenCoordinates, FlipsPointsAndRectangles)
{
    // y is measured from the primary's bottom: 900 - 33 = 867, and the same subtraction goes back.
    expectPoint(laptop.toQt(QPointF(720, 33)), {720, 867});
    expectPoint(laptop.fromQt(QPointF(720, 867)), {720, 33});
    // A rectangle's origin moves to its bottom edge: 900 - (0 + 875) = 25.
    EXPECT_EQ(laptop.fromQt(laptopVisible), QRectF(0, 25, 1440, 875));
    EXPECT_EQ(laptop.fromQt(besideVisible), QRectF(1440, 40, 1920, 1040));
    // x shifts too, as this primary starts at 1920: 0 - 1920 = -1920, and 900 - 1080 = -180.
    EXPECT_EQ(rightPrimary.fromQt(leftVisible), QRectF(-1920, -180, 1920, 1080));
    for (const QRectF &r : {laptopVisible, besideVisible, QRectF(-7, 13.5, 3, 0)})
        EXPECT_EQ(laptop.toQt(laptop.fromQt(r)), r);
}

TEST(ScreenCoordinates, BarAnchorsOnSeveralScreens)
{
    struct Row
    {
        const char *name;
        const ScreenCoordinates &coordinates;
        QRectF visible;
        BarPlacement placement;
        QPointF anchor;
    };
    // The rests lie 31 in from the sides, 38 below the top and 8 above the bottom. A set edge
    // overrides its fraction: Edge::end with 0 gives 1440 - 31 = 1409. A free fraction is scaled,
    // 0.25 * 1440 = 360, and -1 is held at 31.
    const Row rows[] = {
        {"standard", laptop, laptopVisible, BarPlacement::standard, {720, 867}},
        {"top left", laptop, laptopVisible, {Edge::start, Edge::end, 0, 0}, {31, 38}},
        {"bottom right", laptop, laptopVisible, {Edge::end, Edge::start, 0, 0}, {1409, 867}},
        {"free", laptop, laptopVisible, {std::nullopt, std::nullopt, 0.25, 0.5}, {360, 437.5}},
        {"free, clamped left",
         laptop,
         laptopVisible,
         {std::nullopt, std::nullopt, -1, 0.5},
         {31, 437.5}},
        {"standard beside", laptop, besideVisible, BarPlacement::standard, {2400, 852}},
        {"top right beside", laptop, besideVisible, {Edge::end, Edge::end, 0, 0}, {3329, -142}},
        {"standard left of the primary",
         rightPrimary,
         leftVisible,
         BarPlacement::standard,
         {960, 1072}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        expectPoint(row.coordinates.barAnchor(row.placement, row.visible), row.anchor);
    }
}

TEST(ScreenCoordinates, DroppedBarsSettleWithTheSameSnapping)
{
    struct Row
    {
        const char *name;
        QRectF visible;
        QPointF drop;
        std::optional<Edge> horizontal, vertical;
        double x, y;
    };
    // Snapping sets the edge but keeps the drop's own fraction: 700 gives middle with 700 / 1440,
    // not 0.5. A distance of 36 from a rest still snaps, 36.5 does not. A drop far outside is held
    // at the rests, hence 31 / 1440 and 8 / 875.
    const Row rows[] = {
        {"near the bottom middle",
         laptopVisible,
         {700, 860},
         Edge::middle,
         Edge::start,
         700.0 / 1440,
         15.0 / 875},
        {"near the left",
         laptopVisible,
         {60, 400},
         Edge::start,
         std::nullopt,
         60.0 / 1440,
         475.0 / 875},
        {"36 right of the left rest",
         laptopVisible,
         {67, 400},
         Edge::start,
         std::nullopt,
         67.0 / 1440,
         475.0 / 875},
        {"36.5 right of the left rest",
         laptopVisible,
         {67.5, 400},
         std::nullopt,
         std::nullopt,
         67.5 / 1440,
         475.0 / 875},
        {"far outside",
         laptopVisible,
         {-5000, 5000},
         Edge::start,
         Edge::start,
         31.0 / 1440,
         8.0 / 875},
        {"beside, near its left",
         besideVisible,
         {1500, 752},
         Edge::start,
         std::nullopt,
         60.0 / 1920,
         108.0 / 1040},
        {"beside, near its top",
         besideVisible,
         {2000, -142 + 30},
         std::nullopt,
         Edge::end,
         560.0 / 1920,
         972.0 / 1040},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const BarPlacement p = laptop.settledBar(row.drop, row.visible);
        EXPECT_EQ(p.horizontal, row.horizontal);
        EXPECT_EQ(p.vertical, row.vertical);
        EXPECT_DOUBLE_EQ(p.x, row.x);
        EXPECT_DOUBLE_EQ(p.y, row.y);
    }
}
