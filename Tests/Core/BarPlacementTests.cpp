/*
 * Checks where the bar rests on a screen and how a dropped position is stored. A placement holds
 * an optional edge per axis and a fraction of the frame for each. `settled` turns a drop point
 * into a placement, `point` turns a placement back into a position, and `clamped` keeps positions
 * within the resting limits. The JSON form must preserve both the edges and the fractions.
 */
#include "BarPlacement.h"

#include <gtest/gtest.h>

using Edge = BarPlacement::Edge;

namespace {

// Origin (0, 25), 1440 by 875, y growing upwards.
const QRectF frame(0, 25, 1440, 875);

void expectPoint(const QPointF &actual, double x, double y)
{
    EXPECT_DOUBLE_EQ(actual.x(), x);
    EXPECT_DOUBLE_EQ(actual.y(), y);
}

} // namespace

TEST(BarPlacement, PointForEdgesAndFractions)
{
    struct Row
    {
        BarPlacement placement;
        double x, y;
    };
    // The expected points follow from the frame: the side rests lie 31 in from left and right (31
    // and 1440 - 31 = 1409), the lower rest 8 above the bottom (25 + 8 = 33) and the upper rest 38
    // below the top (900 - 38 = 862). An edge overrides the fraction on its axis. Without one the
    // fraction counts from the origin, so 0.5 vertically gives 25 + 0.5 * 875 = 462.5.
    const Row rows[] = {
        {BarPlacement::standard, 720, 33},
        {{Edge::start, Edge::end, 0, 0}, 31, 862},
        {{Edge::end, Edge::start, 0, 0}, 1409, 33},
        {{std::nullopt, std::nullopt, 0.25, 0.5}, 360, 462.5},
        {{std::nullopt, std::nullopt, -1, 0.5}, 31, 462.5}, // clamped to the left rest
        {{std::nullopt, std::nullopt, 0.5, 7}, 720, 862}, // clamped to the top rest
        {{Edge::middle, Edge::middle, 0, 0.9}, 720, 33}, // a vertical middle rests at the bottom
    };
    for (const Row &row : rows) {
        // Folds both coordinates into one number to identify the row: 720 and 33 print as 7200033.
        SCOPED_TRACE(row.x * 10000 + row.y);
        expectPoint(row.placement.point(frame), row.x, row.y);
    }
}

TEST(BarPlacement, SettlingSnapsToEdgesAndMiddle)
{
    struct Row
    {
        QPointF drop;
        std::optional<Edge> horizontal, vertical;
        double x, y;
    };
    // A drop within 36 of a rest or of the horizontal middle snaps to it, limit included: 67 is 36
    // from 31 and snaps, 67.5 does not. The stored fractions still describe the drop itself, after
    // clamping, and not the snapped position. So 67 is kept as 67 / 1440, while -5000 becomes 31 /
    // 1440 and 8 / 875.
    const Row rows[] = {
        {{700, 40}, Edge::middle, Edge::start, 700.0 / 1440, 15.0 / 875},
        {{60, 500}, Edge::start, std::nullopt, 60.0 / 1440, 475.0 / 875},
        {{31 + 36, 500}, Edge::start, std::nullopt, 67.0 / 1440, 475.0 / 875},
        {{31 + 36.5, 500}, std::nullopt, std::nullopt, 67.5 / 1440, 475.0 / 875},
        {{1409 - 36, 500}, Edge::end, std::nullopt, 1373.0 / 1440, 475.0 / 875},
        {{400, 862 - 36}, std::nullopt, Edge::end, 400.0 / 1440, 801.0 / 875},
        {{400, 862 - 37}, std::nullopt, std::nullopt, 400.0 / 1440, 800.0 / 875},
        {{-5000, -5000}, Edge::start, Edge::start, 31.0 / 1440, 8.0 / 875},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(row.drop.x()).arg(row.drop.y()).toStdString());
        const BarPlacement p = BarPlacement::settled(row.drop, frame);
        EXPECT_EQ(p.horizontal, row.horizontal);
        EXPECT_EQ(p.vertical, row.vertical);
        EXPECT_DOUBLE_EQ(p.x, row.x);
        EXPECT_DOUBLE_EQ(p.y, row.y);
    }
}

TEST(BarPlacement, NarrowAndDegenerateFramesClampToTheLowerRest)
{
    // Here the limits cross: the left rest is 100 + 31 = 131 and the right one 150 - 31 = 119, the
    // lower rest is 8 and the upper one 20 - 38 = -18. The lower limit wins on both axes.
    const QRectF narrow(100, 0, 50, 20);
    expectPoint(BarPlacement::clamped({0, 0}, narrow), 131, 8);
    expectPoint(BarPlacement::clamped({500, 500}, narrow), 131, 8);
    expectPoint(BarPlacement {Edge::end, Edge::end, 0, 0}.point(narrow), 131, 8);

    // The middle wins over an edge within reach on a narrow screen.
    EXPECT_EQ(BarPlacement::settled({125, 10}, narrow).horizontal, Edge::middle);

    const BarPlacement empty = BarPlacement::settled({3, 3}, QRectF(0, 0, 0, 0));
    EXPECT_DOUBLE_EQ(empty.x, 31); // divided by 1, never by 0
    EXPECT_DOUBLE_EQ(empty.y, 8);
}

TEST(BarPlacement, JsonForm)
{
    // Keys are compared as exact text, and an axis without an edge is left out instead of written
    // as null. Reading accepts both forms.
    EXPECT_EQ(JsonCoding::encode(BarPlacement::standard),
              R"({"horizontal":"middle","vertical":"start","x":0.5,"y":0})");
    EXPECT_EQ(JsonCoding::encode(BarPlacement {std::nullopt, std::nullopt, 0.3, 1}),
              R"({"x":0.3,"y":1})");

    const auto free = Json::parse(R"({"x":0.3,"y":0.9})").get<BarPlacement>();
    EXPECT_EQ(free, (BarPlacement {std::nullopt, std::nullopt, 0.3, 0.9}));
    const auto nulls
        = Json::parse(R"({"horizontal":null,"vertical":"end","x":1,"y":0})").get<BarPlacement>();
    EXPECT_EQ(nulls, (BarPlacement {std::nullopt, Edge::end, 1, 0}));

    // A fraction outside 0 to 1 is stored as it stands; clamping belongs to `point`. The uneven
    // 700 / 1440 also needs enough digits written to read back equal.
    const BarPlacement odd {Edge::end, std::nullopt, 700.0 / 1440, -0.25};
    EXPECT_EQ(Json::parse(JsonCoding::encode(odd).toStdString()).get<BarPlacement>(), odd);

    // JSON has no form for NaN or infinity, so encoding must fail instead of writing something
    // that cannot be read back.
    for (const double notFinite : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_ANY_THROW(
            JsonCoding::encode(BarPlacement {std::nullopt, std::nullopt, notFinite, 0}));

    // Edges may be absent but `x` and `y` may not, and neither a text nor a boolean passes for a
    // number.
    for (const char *bad : {R"({"horizontal":"left","x":0,"y":0})",
                            R"({"horizontal":"start","y":0})", R"({"x":0})", R"({"x":"0.5","y":0})",
                            R"({"x":true,"y":0})", R"({"vertical":3,"x":0,"y":0})", R"([0.5,0])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Json::parse(bad).get<BarPlacement>(), DecodingError);
    }
}
