/*
 * Draws a flat button as a glyph followed by a title and sizes it to fit both. setLabel() is the
 * one place where symbol and title change, and it renews the size hint and the picture together.
 * sizeHint() and paintEvent() measure with the same font, gap and margins, so a change to one has
 * to be made in the other.
 */
#include "Windows/RowAction.h"

#include "Style/AppColors.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr int gap = 4;
}

RowAction::RowAction(const QString &title, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent)
{
    setFont(TextStyles::font(TextStyle::callout));
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click does not move the focus here.
    setFocusPolicy(Qt::TabFocus);
    setLabel(title, symbol);
}

void RowAction::setLabel(const QString &title, const QString &symbol)
{
    m_symbol = symbol;
    setText(title);
    setAccessibleName(title);
    // The hint depends on both texts, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize RowAction::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(Symbols::glyph(m_symbol)) + gap
        + metrics.horizontalAdvance(text());
    // The 4 extra pixels of width are the 2 that painting leaves free on each side.
    return {width + 4, metrics.height() + 4};
}

void RowAction::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : disabledOpacity);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QString glyph = Symbols::glyph(m_symbol);
    QRect area = rect().adjusted(2, 0, -2, 0);
    painter.setPen(AppColors::accentText().resolved(this));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, glyph);
    // Only the left edge moves, past the glyph and the gap; the right margin stays.
    area.setLeft(area.left() + metrics.horizontalAdvance(glyph) + gap);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        // Full strength, 2 pixels, in the accent text colour: at least 3:1 on the row.
        painter.setOpacity(1.0);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppColors::accentText().resolved(this), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void RowAction::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers() == Qt::NoModifier && isEnabled()) {
        // Returning without the base handler leaves the event accepted, so the key does not travel
        // on to the parent.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
