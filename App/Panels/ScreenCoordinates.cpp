/*
 * Shifts x by the primary screen's left edge and flips y about its bottom edge. The bar methods
 * convert into bottom-left form, let BarPlacement compute there, and convert a resulting point
 * back.
 */
#include "ScreenCoordinates.h"

ScreenCoordinates::ScreenCoordinates(const QRectF &primary)
    : m_left(primary.x()), m_bottom(primary.y() + primary.height())
{ }

QPointF ScreenCoordinates::toQt(const QPointF &point) const
{
    return {point.x() + m_left, m_bottom - point.y()};
}

QPointF ScreenCoordinates::fromQt(const QPointF &point) const
{
    return {point.x() - m_left, m_bottom - point.y()};
}

QRectF ScreenCoordinates::toQt(const QRectF &rect) const
{
    // The bottom-left rectangle's top edge (y + height) becomes the Qt rectangle's top.
    return {rect.x() + m_left, m_bottom - (rect.y() + rect.height()), rect.width(), rect.height()};
}

// With a bottom edge of 1080, a Qt rectangle at y 930 and 50 high gets y 1080 - 980 = 100.
QRectF ScreenCoordinates::fromQt(const QRectF &rect) const
{
    return {rect.x() - m_left, m_bottom - (rect.y() + rect.height()), rect.width(), rect.height()};
}

QPointF ScreenCoordinates::barAnchor(const BarPlacement &placement, const QRectF &qtVisible) const
{
    return toQt(placement.point(fromQt(qtVisible)));
}

BarPlacement ScreenCoordinates::settledBar(const QPointF &qtDrop, const QRectF &qtVisible) const
{
    return BarPlacement::settled(fromQt(qtDrop), fromQt(qtVisible));
}
