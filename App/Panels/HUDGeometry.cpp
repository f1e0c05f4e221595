/*
 * Computes card rectangles from plain numbers, with no state. A rectangle's y is its bottom edge
 * here, so "above" means a larger y; the resting places reuse the card's width and, beside the
 * bar, its placement rule.
 */
#include "HUDGeometry.h"

#include <algorithm>

namespace HUDGeometry {

QSizeF cardSize(const QSizeF &fitting)
{
    if (std::min(fitting.width(), fitting.height()) < smallestFitting)
        return {cardWidth, unmeasuredHeight};
    return fitting;
}

Beside besideBar(const QRectF &visible, const QRectF &bar, double anchorX, const QSizeF &size)
{
    const double w = size.width();
    const double h = size.height();
    // QRectF's bottom() is the larger y: in these coordinates, the top edge.
    const double barMaxY = bar.y() + bar.height();
    const double visibleMaxY = visible.y() + visible.height();
    double y;
    bool below;
    // With a visible top of 1040 and a card 120 high, a bar from 8 to 48 puts the card at 52. A
    // bar from 980 to 1020 would need 1144, so the card goes below, at 856.
    if (barMaxY + barGap + h <= visibleMaxY) {
        y = barMaxY + barGap;
        below = false;
    } else {
        // On a very short screen the bottom inset wins, and the card may overlap the bar.
        y = std::max(bar.y() - barGap - h, visible.y() + edgeInset);
        below = true;
    }
    const double barMaxX = bar.x() + bar.width();
    const double cx = std::min(barMaxX - anchorInset, std::max(anchorX, bar.x() + anchorInset));
    // The right-edge limit comes last, so it wins when the card is too wide for both.
    const double visibleMaxX = visible.x() + visible.width();
    const double x
        = std::min(visibleMaxX - w - edgeInset, std::max(visible.x() + edgeInset, cx - w / 2));
    return {QRectF(x, y, w, h), below};
}

QRectF topCentre(const QRectF &visible, const QSizeF &size)
{
    const double visibleMaxY = visible.y() + visible.height();
    return {visible.center().x() - size.width() / 2, visibleMaxY - size.height() - topInset,
            size.width(), size.height()};
}

QRectF restingBesideBar(const QRectF &visible, const QRectF &bar, double anchorX)
{
    // Placed as a 320 high card, then flattened to its bottom edge.
    const QRectF f = besideBar(visible, bar, anchorX, {cardWidth, restingHeight}).frame;
    return {f.x(), f.y(), cardWidth, 0};
}

QRectF restingAtTop(const QRectF &visible)
{
    return {visible.center().x() - cardWidth / 2, visible.y() + visible.height() - restingDrop,
            cardWidth, 0};
}

} // namespace HUDGeometry
