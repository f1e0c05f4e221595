#pragma once

#include "Support/Json.h"

#include <QPointF>
#include <QRectF>
#include <optional>

// Where the floating bar rests: per axis an edge, or a free position as a fraction of the
// visible screen. Relative, so the bar keeps its place on a screen of another size.
//
// Geometry here has y growing upwards: a frame's y() is its bottom edge and y() + height()
// its top, and the anchor point is the bar's horizontal centre and the bottom of its band.
// Callers in Qt's downward screen coordinates flip the vertical axis on the way in and out.
struct BarPlacement
{
    enum class Edge { start, middle, end }; // x: left, middle, right; y: bottom, middle, top

    std::optional<Edge> horizontal;
    std::optional<Edge> vertical;
    double x = 0; // fraction of the visible width from the left, used when `horizontal` is empty
    double y = 0; // fraction of the visible height from the bottom, used when `vertical` is empty

    static constexpr double inset = 8;
    static constexpr double restingHalfWidth = 23;
    static constexpr double activeHeight = 30;
    static constexpr double snapDistance = 36;
    static const BarPlacement standard; // bottom centre

    // The bar's anchor for this placement on a screen with this visible frame.
    QPointF point(const QRectF &visibleFrame) const;
    // The placement a bar dropped at `point` takes, snapping to the edges and the middle.
    static BarPlacement settled(const QPointF &point, const QRectF &visibleFrame);
    // Keeps an anchor inside the resting band of the visible frame.
    static QPointF clamped(const QPointF &point, const QRectF &visibleFrame);

    bool operator==(const BarPlacement &) const = default;
};

inline const BarPlacement BarPlacement::standard {Edge::middle, Edge::start, 0.5, 0};

template<> struct EnumTable<BarPlacement::Edge>
{
    static constexpr std::array cases {
        EnumCase {BarPlacement::Edge::start, "start"},
        EnumCase {BarPlacement::Edge::middle, "middle"},
        EnumCase {BarPlacement::Edge::end, "end"},
    };
};

// {"horizontal", "vertical", "x", "y"}: the edges only when set, "x" and "y" always and
// required when reading.
void to_json(Json &j, const BarPlacement &placement);
void from_json(const Json &j, BarPlacement &placement);
