/*
 * Keeps a pointer to its colour, which must therefore outlive the label, and resolves it on each
 * paint.
 */
#include "Style/ColoredLabel.h"

ColoredLabel::ColoredLabel(const DynamicColor &color, const QString &text, QWidget *parent)
    : QLabel(parent), m_color(&color)
{
    setTextFormat(Qt::PlainText);
    setText(text);
}

void ColoredLabel::setColor(const DynamicColor &color)
{
    m_color = &color;
    update();
}

void ColoredLabel::paintEvent(QPaintEvent *event)
{
    const QColor wanted = m_color->resolved(this);
    // Setting a palette schedules another paint, so an unconditional call here would repaint
    // without end.
    if (palette().color(QPalette::WindowText) != wanted) {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, wanted);
        p.setColor(QPalette::Text, wanted);
        setPalette(p);
    }
    QLabel::paintEvent(event);
}
