/*
 * Turns an anchor into a panel frame clamped to the visible area, and that panel into the zone
 * that takes the pointer. Where clamping pushes the panel away from the anchor, layoutOffset gives
 * the distance left over.
 */
#include "PillGeometry.h"

#include <algorithm>

namespace PillGeometry {

QRectF panelFrame(const QPointF &anchor, const QRectF &v)
{
    // With a visible frame from 0 to 1920 and the anchor at 100, 100 - 180 = -80 is raised to 0,
    // and layoutOffset then gives 100 - 180 = -80.
    const double x = std::min(std::max(anchor.x() - panelWidth / 2, v.left()),
                              v.left() + v.width() - panelWidth);
    const double y = std::min(std::max(anchor.y(), v.top()), v.top() + v.height() - panelHeight);
    return {x, y, panelWidth, panelHeight};
}

double layoutOffset(const QPointF &anchor, const QRectF &panel)
{
    return anchor.x() - (panel.left() + panel.width() / 2);
}

bool mouseInRect(const QPointF &p, const QRectF &r)
{
    // y grows upwards here: r.top() is the bottom edge.
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() > r.top()
        && p.y() <= r.top() + r.height();
}

bool pointInRect(const QPointF &p, const QRectF &r)
{
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top()
        && p.y() < r.top() + r.height();
}

std::optional<PillScreen> screenUnderMouse(const QList<PillScreen> &screens, const QPointF &mouse)
{
    for (const PillScreen &screen : screens) {
        if (mouseInRect(mouse, screen.frame))
            return screen;
    }
    return std::nullopt;
}

std::optional<PillScreen> screenContaining(const QList<PillScreen> &screens, const QPointF &point)
{
    for (const PillScreen &screen : screens) {
        if (pointInRect(point, screen.frame))
            return screen;
    }
    return std::nullopt;
}

double hotZoneWidth(bool hovering, bool blocked)
{
    return hovering || blocked ? wideZone : narrowZone;
}

QRectF hotZone(const QRectF &panel, double anchorX, double width)
{
    // Clamps the centre so the zone stays on the panel: panel at 0, anchor 100, width 340 gives
    // max(100, 170) = 170, a zone from 0 to 340.
    const double cx = std::min(panel.left() + panel.width() - width / 2,
                               std::max(anchorX, panel.left() + width / 2));
    return {cx - width / 2, panel.top(), width, hotZoneHeight};
}

QPointF draggedAnchor(const QPointF &startMouse, const QPointF &startAnchor, const QPointF &mouse)
{
    return startAnchor + (mouse - startMouse);
}

} // namespace PillGeometry
