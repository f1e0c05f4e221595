/*
 * Converts between the bar's stored placement and its anchor point on a given visible frame.
 * settled turns a dropped point into edges and fractions, point turns those back into coordinates,
 * and both go through clamped, so the same limits hold in both directions. The JSON functions
 * store and restore the same four values.
 */
#include "BarPlacement.h"

#include <stdexcept>

#include <algorithm>
#include <cmath>

namespace {

// Distances the anchor keeps from the frame's edges. As it is the bar's horizontal centre and the
// bottom of its band, half a width counts at the sides and the full height only at the top.
constexpr double sideRest = BarPlacement::inset + BarPlacement::restingHalfWidth; // 31
constexpr double bottomRest = BarPlacement::inset; // 8
constexpr double topRest = BarPlacement::inset + BarPlacement::activeHeight; // 38

double minX(const QRectF &r)
{
    return r.x();
}
double maxX(const QRectF &r)
{
    return r.x() + r.width();
}
double minY(const QRectF &r)
{
    return r.y();
}
double maxY(const QRectF &r)
{
    return r.y() + r.height();
}
double midX(const QRectF &r)
{
    return r.x() + r.width() / 2;
}

Json number(double value)
{
    // JSON has no form for it; the encoding fails and the save that asked for it is dropped,
    // rather than storing a position the user never chose.
    if (!std::isfinite(value))
        throw std::domain_error("A bar placement coordinate is not a finite number.");
    // Whole numbers are written without a fraction, as in {"x":0.5,"y":0}.
    if (value == std::trunc(value) && std::abs(value) < 9.0e15)
        return static_cast<std::int64_t>(value);
    // Fractions and whole numbers from 9.0e15 up stay doubles; below that bound the cast above is
    // exact.
    return value;
}

} // namespace

// In a frame of 1000 by 800 at the origin, x stays within 31 to 969 and y within 8 to 762.
QPointF BarPlacement::clamped(const QPointF &p, const QRectF &v)
{
    const double loX = minX(v) + sideRest;
    // In a frame too narrow for both margins the lower bound wins: at width 40 the upper one would
    // be 9, and max lifts it to 31.
    const double hiX = std::max(loX, maxX(v) - sideRest);
    const double loY = minY(v) + bottomRest;
    const double hiY = std::max(loY, maxY(v) - topRest);
    return {std::min(std::max(p.x(), loX), hiX), std::min(std::max(p.y(), loY), hiY)};
}

QPointF BarPlacement::point(const QRectF &v) const
{
    // The fraction is the starting value; a set edge replaces it below.
    double px = minX(v) + x * v.width();
    if (horizontal) {
        switch (*horizontal) {
        case Edge::start:
            px = minX(v) + sideRest;
            break;
        case Edge::middle:
            px = midX(v);
            break;
        case Edge::end:
            px = maxX(v) - sideRest;
            break;
        }
    }
    double py = minY(v) + y * v.height();
    if (vertical) {
        // A vertical middle rests at the bottom like start; settling never produces it.
        py = *vertical == Edge::end ? maxY(v) - topRest : minY(v) + bottomRest;
    }
    // A fraction can land outside the band: y 0.99 of a height of 800 is 792 and comes back as
    // 762.
    return clamped({px, py}, v);
}

BarPlacement BarPlacement::settled(const QPointF &p, const QRectF &v)
{
    // Clamping first means a drop beyond the frame still snaps, and the distances to the edges
    // below do not go negative.
    const QPointF c = clamped(p, v);
    BarPlacement result;
    // The middle is tested first, so it wins where the zones overlap in a narrow frame. At width
    // 1000, x 530 is 30 from the centre and snaps to the middle, 60 is 29 from the left rest and
    // snaps to start, and 200 stays free as 0.2.
    if (std::abs(c.x() - midX(v)) <= snapDistance)
        result.horizontal = Edge::middle;
    else if (c.x() - (minX(v) + sideRest) <= snapDistance)
        result.horizontal = Edge::start;
    else if ((maxX(v) - sideRest) - c.x() <= snapDistance)
        result.horizontal = Edge::end;

    if (c.y() - (minY(v) + bottomRest) <= snapDistance)
        result.vertical = Edge::start;
    else if ((maxY(v) - topRest) - c.y() <= snapDistance)
        result.vertical = Edge::end;

    // The fractions are stored even beside a set edge, and operator== compares them too. The lower
    // bound of 1 avoids a division by zero in an empty frame.
    result.x = (c.x() - minX(v)) / std::max(v.width(), 1.0);
    result.y = (c.y() - minY(v)) / std::max(v.height(), 1.0);
    return result;
}

void to_json(Json &j, const BarPlacement &placement)
{
    j = Json::object();
    if (placement.horizontal)
        j["horizontal"] = *placement.horizontal;
    if (placement.vertical)
        j["vertical"] = *placement.vertical;
    j["x"] = number(placement.x);
    j["y"] = number(placement.y);
}

void from_json(const Json &j, BarPlacement &placement)
{
    JsonCoding::requireObject(j, "BarPlacement");
    // Filled separately and assigned last, so a failed read leaves the caller's placement
    // unchanged.
    BarPlacement result;
    result.horizontal = JsonCoding::optional<BarPlacement::Edge>(j, "horizontal");
    result.vertical = JsonCoding::optional<BarPlacement::Edge>(j, "vertical");
    result.x = JsonCoding::required<double>(j, "x");
    result.y = JsonCoding::required<double>(j, "y");
    placement = result;
}
