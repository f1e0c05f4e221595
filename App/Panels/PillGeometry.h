#pragma once

// The floating bar's panel arithmetic, in the placement's coordinates: origin at the bottom left
// of the primary screen, y growing upwards (ScreenCoordinates converts to and from Qt's). Pure.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <optional>

// One screen: its whole frame and the part free of panels and docks.
struct PillScreen
{
    QRectF frame;
    QRectF visibleFrame;

    bool operator==(const PillScreen &) const = default;
};

namespace PillGeometry {

constexpr double panelWidth = 360;
constexpr double panelHeight = 48;
constexpr double hotZoneHeight = 34;
constexpr double narrowZone = 150;
constexpr double wideZone = 340;
constexpr int moveMs = 280;

// The panel's frame for an anchor, kept inside the visible frame.
QRectF panelFrame(const QPointF &anchor, const QRectF &visibleFrame);
// How far the anchor lies right of the panel's centre.
double layoutOffset(const QPointF &anchor, const QRectF &panelFrame);

// The pointer's screen: the first whose frame holds it with the bottom and right edges
// counted in, the left and top edges left out; nothing when none does.
std::optional<PillScreen> screenUnderMouse(const QList<PillScreen> &screens, const QPointF &mouse);
// The first screen whose frame holds the point (left and bottom edges in, right and top out).
std::optional<PillScreen> screenContaining(const QList<PillScreen> &screens, const QPointF &point);
bool mouseInRect(const QPointF &point, const QRectF &rect);
bool pointInRect(const QPointF &point, const QRectF &rect);

// The hot zone's width: wide while hovering or while the bar shows its blocked notice.
double hotZoneWidth(bool hovering, bool blocked);
// The zone over the bar that takes the pointer, on a panel at `panel` with the anchor's x.
QRectF hotZone(const QRectF &panel, double anchorX, double width);

// Where a dragged anchor is: the start anchor moved as far as the mouse moved.
QPointF draggedAnchor(const QPointF &startMouse, const QPointF &startAnchor, const QPointF &mouse);

} // namespace PillGeometry
