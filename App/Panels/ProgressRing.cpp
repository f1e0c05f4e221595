/*
 * Draws a turning arc over a faint full circle; a timer that runs only while the widget is shown
 * asks for the repaints, and each paint works out the angle from elapsed time, so late frames
 * don't slow the turn.
 */
#include "Panels/ProgressRing.h"

#include "Panels/Palette.h"

#include <QPainter>

ProgressRing::ProgressRing(int side, QWidget *parent) : QWidget(parent)
{
    setFixedSize(side, side);
    m_tick.setInterval(frameMs);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_since.start();
    setAccessibleName(QStringLiteral("In progress"));
}

void ProgressRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_tick.start();
}

void ProgressRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_tick.stop();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double stroke = 2;
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QColor track = Palette::accent();
    track.setAlphaF(0.2f);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(ring);
    painter.setPen(QPen(Palette::accent(), stroke, Qt::SolidLine, Qt::RoundCap));
    // At 250 ms the angle is 90°. Qt counts sixteenths of a degree anticlockwise, so the minus
    // sign turns the arc clockwise; it spans 100°.
    const double angle = double(m_since.elapsed() % 1000) * 0.36;
    painter.drawArc(ring, int(-angle * 16), 100 * 16);
}
