#include "Windows/RowAction.h"

#include "Style/AppColors.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"

#include <QPainter>

namespace {
constexpr int gap = 4;
}

RowAction::RowAction(const QString &title, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent)
{
    setFont(TextStyles::font(TextStyle::callout));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setLabel(title, symbol);
}

void RowAction::setLabel(const QString &title, const QString &symbol)
{
    m_symbol = symbol;
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize RowAction::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(Symbols::glyph(m_symbol)) + gap
        + metrics.horizontalAdvance(text());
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
    area.setLeft(area.left() + metrics.horizontalAdvance(glyph) + gap);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        painter.setOpacity(0.6);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 4, 4);
    }
}
