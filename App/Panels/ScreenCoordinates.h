#pragma once

// Converts between the panels' geometry, measured from the bottom-left corner of the primary
// screen with y growing upwards (the form BarPlacement and the panel layouts compute in), and
// Qt's screen coordinates (origin top-left of the virtual desktop, y growing downwards). The
// conversion is its own inverse. Pure: the primary screen's geometry is handed in.

#include "BarPlacement.h"

#include <QPointF>
#include <QRectF>

class ScreenCoordinates
{
public:
    // `primary`: the primary screen's geometry in Qt coordinates (QScreen::geometry()).
    explicit ScreenCoordinates(const QRectF &primary);

    QPointF toQt(const QPointF &point) const;
    QPointF fromQt(const QPointF &point) const;
    QRectF toQt(const QRectF &rect) const;
    QRectF fromQt(const QRectF &rect) const;

    // The bar's anchor (its horizontal centre and the bottom of its band) in Qt coordinates on
    // a screen whose available geometry is `qtVisible`.
    QPointF barAnchor(const BarPlacement &placement, const QRectF &qtVisible) const;
    // The placement of a bar whose anchor was dropped at `qtDrop` on that screen.
    BarPlacement settledBar(const QPointF &qtDrop, const QRectF &qtVisible) const;

private:
    double m_left;
    double m_bottom; // the primary screen's bottom edge in Qt coordinates
};
