/*
 * Paints the sign-in buttons by hand and eases their press and hover feedback. Press signals and
 * enter or leave events call animate(), which moves m_pressed or m_hovered between 0 and 1 and
 * asks for repaints; paintEvent() turns those values into a tint and a scale. The widget is larger
 * than the visible button so that the focus ring fits, and painting and hit testing both take the
 * button's place from buttonRect().
 */
#include "Windows/ProviderButtonStyle.h"

#include "Style/AppColors.h"

#include <QEasingCurve>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QVariantAnimation>

ProviderButtonStyle::Colors ProviderButtonStyle::colors() const
{
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor black(0, 0, 0);
    if (kind == Kind::apple)
        return dark ? Colors {black, white, white} : Colors {white, black, black};
    // QColor ignores the alpha of a plain RGB number, so these six-digit values come out opaque.
    return dark ? Colors {QColor(0xE3E3E3), QColor(0x131314), QColor(0x8E918F)}
                : Colors {QColor(0x1F1F1F), white, QColor(0x747775)};
}

double ProviderButtonStyle::tint(bool pressed, bool hovering)
{
    if (pressed)
        return 0.12;
    return hovering ? 0.06 : 0;
}

double ProviderButtonStyle::scale(bool pressed, bool reduceMotion)
{
    // At 0.985 the 340 by 40 button is drawn 334.9 by 39.4.
    return pressed && !reduceMotion ? 0.985 : 1;
}

namespace {

QPainterPath rounded(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The press curve: a quick start that settles softly.
QEasingCurve pressCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts at (0, 0) by itself, and its last point has to be (1, 1) for the animation
    // to end on its target.
    curve.addCubicBezierSegment(QPointF(0.25, 1), QPointF(0.5, 1), QPointF(1, 1));
    return curve;
}

} // namespace

ProviderButton::ProviderButton(ProviderButtonStyle::Kind kind, const QString &text, QWidget *parent,
                               ReduceMotion reduceMotion)
    : QPushButton(text, parent), m_kind(kind), m_reduceMotion(std::move(reduceMotion)),
      m_pressAnimation(new QVariantAnimation(this)), m_hoverAnimation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont label = font();
    label.setPixelSize(15);
    label.setWeight(QFont::Medium);
    setFont(label);
    m_pressAnimation->setEasingCurve(pressCurve());
    m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pressed = v.toDouble();
        update();
    });
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hovered = v.toDouble();
        update();
    });
    // The Space key sends these signals too, so a keyboard press gets the same feedback as a
    // click.
    connect(this, &QPushButton::pressed, this, [this] { animate(m_pressAnimation, 1, 180); });
    connect(this, &QPushButton::released, this, [this] { animate(m_pressAnimation, 0, 180); });
}

ProviderButtonStyle ProviderButton::style() const
{
    return {m_kind, AppColors::appearance(this) == Appearance::dark};
}

QRectF ProviderButton::buttonRect() const
{
    const QSizeF size = ProviderButtonStyle::buttonSize;
    return QRectF(QPointF(ProviderButtonStyle::focusOutset, ProviderButtonStyle::focusOutset),
                  size);
}

QSize ProviderButton::sizeHint() const
{
    // Room for the ring on both sides: 340 + 6 by 40 + 6, so 346 by 46.
    const int outset = 2 * ProviderButtonStyle::focusOutset;
    return ProviderButtonStyle::buttonSize + QSize(outset, outset);
}

void ProviderButton::animate(QVariantAnimation *animation, double target, int milliseconds)
{
    // Stopping comes first: an animation still running would overwrite a value set directly below.
    animation->stop();
    double &value = animation == m_pressAnimation ? m_pressed : m_hovered;
    if (m_reduceMotion() || !isVisible()) {
        value = target;
        update();
        return;
    }
    // Starting from the present value avoids a jump when the direction turns midway: a release at
    // 0.4 runs from 0.4 to 0, still over the full duration.
    animation->setStartValue(value);
    animation->setEndValue(target);
    animation->setDuration(milliseconds);
    animation->start();
}

void ProviderButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    // This flag flips at once for hovering(); painting uses the eased m_hovered.
    m_hovering = true;
    animate(m_hoverAnimation, 1, 120);
}

void ProviderButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    m_hovering = false;
    animate(m_hoverAnimation, 0, 120);
}

bool ProviderButton::hitButton(const QPoint &pos) const
{
    // Tests the centre of the pixel against the rounded shape, so clicks in the ring's margin or
    // outside the round corners do not press the button.
    return rounded(buttonRect(), 8).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void ProviderButton::paintEvent(QPaintEvent *)
{
    const ProviderButtonStyle look = style();
    const ProviderButtonStyle::Colors colors = look.colors();
    const bool reduceMotion = m_reduceMotion();
    // While the button is down the full effect shows at once; m_pressed shapes the way back after
    // release, where 0.5 gives a scale of 0.9925.
    const bool pressed = isDown();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF button = buttonRect();
    painter.save();
    // The shrink follows the press animation; without motion the press only tints.
    const double scale = reduceMotion
        ? 1
        : 1 + (ProviderButtonStyle::scale(true, false) - 1) * (pressed ? 1 : m_pressed);
    // Moving the centre to the origin and back makes the button shrink about its middle instead of
    // the widget's top left corner.
    painter.translate(button.center());
    painter.scale(scale, scale);
    painter.translate(-button.center());

    const QPainterPath shape = rounded(button, 8);
    painter.fillPath(shape, colors.background);
    // Tint: pressed beats hovered; the animations carry each towards its own opacity.
    const double tint = pressed ? ProviderButtonStyle::tint(true, false)
                                : std::max(ProviderButtonStyle::tint(true, false) * m_pressed,
                                           ProviderButtonStyle::tint(false, true) * m_hovered);
    // The larger of the two wins, they are not added: released under the pointer, the tint sinks
    // from 0.12 and rests at the hover tint of 0.06.
    if (tint > 0) {
        QColor overlay = colors.foreground;
        overlay.setAlphaF(float(tint));
        painter.fillPath(shape, overlay);
    }
    painter.setPen(QPen(colors.border, 1));
    // A 1 pixel pen straddles its path, so insetting by half a pixel keeps the whole border inside
    // the background; the radius shrinks along, from 8 to 7.5.
    painter.drawPath(rounded(button.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));

    // The label: icon and text centred, 10 points apart.
    painter.setPen(colors.foreground);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const QSize iconSz = icon().isNull() ? QSize() : iconSize();
    const int gap = icon().isNull() ? 0 : 10;
    const double width = iconSz.width() + gap + textWidth;
    // With a 20 pixel icon and 170 pixels of text the width is 200, so the icon starts at 173 -
    // 100 = 73 and the text at 103.
    double x = button.center().x() - width / 2;
    if (!icon().isNull()) {
        const QRectF iconRect(QPointF(x, button.center().y() - iconSz.height() / 2.0), iconSz);
        icon().paint(&painter, iconRect.toRect());
        x += iconSz.width() + gap;
    }
    painter.drawText(QRectF(x, button.top(), textWidth + 1, button.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
    // Ends the scaling, so the focus ring keeps its size during a press.
    painter.restore();

    if (hasFocus()) {
        const QRectF ring
            = button.adjusted(-ProviderButtonStyle::focusOutset, -ProviderButtonStyle::focusOutset,
                              ProviderButtonStyle::focusOutset, ProviderButtonStyle::focusOutset);
        painter.setPen(QPen(AppColors::accentText().resolved(this), 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 pixel pen, centred 1 pixel in, fills the widget's outer 2 pixels and leaves a 1
        // pixel gap to the button.
        painter.drawPath(rounded(ring.adjusted(1, 1, -1, -1), 9));
    }
}
