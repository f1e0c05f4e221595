/*
 * Paints a sidebar button by hand, so hover, press, disabled and focus looks come from the palette
 * at each paint. setSymbol() stores the glyph, the size hints reserve room from the shared
 * constants, and paintEvent() puts the wash, the row and the focus ring on top of each other in
 * that order. drawRow() is static and uses only its arguments, so other rows can share the same
 * layout.
 */
#include "Windows/SidebarLink.h"

#include "Style/ParloStyle.h"

#include <QPainter>

SidebarLink::SidebarLink(QWidget *parent) : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint on enter and leave, which paintEvent() needs to show or drop the hover
    // wash.
    setAttribute(Qt::WA_Hover);
}

void SidebarLink::setSymbol(const QString &glyph)
{
    m_symbol = glyph;
    updateGeometry();
    update();
}

void SidebarLink::drawRow(QPainter &painter, const QRect &area, const QString &glyph,
                          const QString &text)
{
    const QRect column(area.left() + padding, area.top(), symbolColumn, area.height());
    painter.drawText(column, Qt::AlignCenter, glyph);
    // With the constants 12, 24 and 8, the text starts 44 pixels from the left of `area`, however
    // wide the glyph is.
    painter.drawText(area.adjusted(padding + symbolColumn + symbolGap, 0, -padding, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
}

QSize SidebarLink::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * padding + symbolColumn + symbolGap,
            std::max(rowHeight, metrics.height() + padding)};
}

QSize SidebarLink::minimumSizeHint() const
{
    // Narrower than the label on purpose: a layout may shrink the button to its padding, 24
    // pixels, but not below its row height.
    return {2 * padding, sizeHint().height()};
}

void SidebarLink::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colours = palette();
    if (isDown() || underMouse()) {
        QColor wash = colours.color(QPalette::WindowText);
        // A translucent layer of the text colour darkens a light background and lightens a dark
        // one. A press is tested first, since the pointer is usually over the button then too.
        wash.setAlphaF(isDown() ? 0.16f : 0.08f);
        painter.fillRect(rect(), wash);
    }
    // The Active group is named explicitly, so the label keeps its colour while the window is
    // inactive.
    painter.setPen(
        colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    // The sidebar's rows sit 2 pixels inside its edge (the list's spacing): so does this one.
    drawRow(painter, rect().adjusted(2, 0, -2, 0), m_symbol, text());
    if (hasFocus()) {
        painter.setPen(QPen(ParloStyle::focusRing(colours, colours.color(QPalette::Base)),
                            ParloStyle::focusRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
    }
}
