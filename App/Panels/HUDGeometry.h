#pragma once

// Where the heads-up card goes, in the placement's coordinates (origin at the bottom left of the
// primary screen, y growing upwards; ScreenCoordinates converts to and from Qt's). Pure.

#include <QRectF>
#include <QSizeF>

namespace HUDGeometry {

constexpr double cardWidth = 460;
// Taken when the content has not been laid out yet (a side under `smallestFitting`).
constexpr double unmeasuredHeight = 120;
constexpr double smallestFitting = 10;
constexpr double barGap = 4;
constexpr double edgeInset = 8;
constexpr double anchorInset = 23;
constexpr double topInset = 24;
// The size measured for the result editor's resting place beside the bar.
constexpr double restingHeight = 320;
// Without the bar the resting place's bottom edge lies this far below the visible top.
constexpr double restingDrop = 300;

struct Beside
{
    QRectF frame;
    bool below = false;

    bool operator==(const Beside &) const = default;
};

// The content's fitting size, or 460 × 120 while it is not laid out yet.
QSizeF cardSize(const QSizeF &fitting);

// The card of `size` beside the bar panel `bar` whose anchor lies at `anchorX`, on a screen
// whose visible frame is `visible`: above the bar when there is room, else below it; centred on
// the anchor kept 23 inside the bar panel, and kept 8 inside the visible frame.
Beside besideBar(const QRectF &visible, const QRectF &bar, double anchorX, const QSizeF &size);

// Centred, its top edge 24 below the top of the visible frame.
QRectF topCentre(const QRectF &visible, const QSizeF &size);

// Where the result editor opens while the card is not on screen: only the horizontal middle and
// the bottom edge count, so the height is 0.
QRectF restingBesideBar(const QRectF &visible, const QRectF &bar, double anchorX);
QRectF restingAtTop(const QRectF &visible);

} // namespace HUDGeometry
