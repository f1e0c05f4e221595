/*
 * Draws and animates the push buttons of cards and binds a card's keys to them. Pointer and press
 * changes each drive an amount from 0 to 1 through moveTo, and paintEvent turns those amounts into
 * colour, opacity and scale. Hovering is set by the enter and leave events, while the pressed
 * state is picked up during painting. The widget is larger than its visible face by a margin for
 * the focus ring, which sizeHint, face and hitButton must agree on.
 */
#include "CardButtons.h"

#include "Palette.h"
#include "PanelMotion.h"
#include "Style/ColourMix.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVariantAnimation>
#include <cmath>

namespace {

QColor over(const QColor &top, const QColor &bottom)
{
    // `top` with its opacity laid over an opaque `bottom`.
    return mixed(bottom, QColor::fromRgbF(top.redF(), top.greenF(), top.blueF()), top.alphaF());
}

QPainterPath rounded(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

CardButton::CardButton(const QString &text, CardButtonStyle style, QWidget *parent,
                       ReduceMotion reduceMotion)
    : QAbstractButton(parent), m_style(style), m_reduceMotion(std::move(reduceMotion)),
      m_hoverAnimation(new QVariantAnimation(this)), m_pressAnimation(new QVariantAnimation(this))
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_hoverAnimation->setDuration(hoverMs);
    m_hoverAnimation->setEasingCurve(QEasingCurve::OutQuad);
    m_pressAnimation->setDuration(pressMs);
    m_pressAnimation->setEasingCurve(PanelMotion::easeOut());
    // The animations write the amounts only through these handlers; with reduced motion moveTo
    // sets them directly instead.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hoverAmount = v.toDouble();
        update();
    });
    connect(m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pressAmount = v.toDouble();
        update();
    });
}

CardButton::~CardButton() = default;

QColor CardButton::deep()
{
    return QColor(0x00, 0x2C, 0x91);
}

QColor CardButton::restFill() const
{
    return m_style == CardButtonStyle::primary ? Palette::accent() : QColor(Qt::white);
}

QColor CardButton::hoverFill() const
{
    if (m_style == CardButtonStyle::primary)
        return deep();
    QColor wash = Palette::accent();
    // Gives a mix of 6% accent and 94% white. The result is opaque, so it can be blended with the
    // resting fill while the hover animates.
    wash.setAlphaF(0.06f);
    return over(wash, Qt::white);
}

QColor CardButton::fill() const
{
    // This is the colour being headed for, not the one on screen: paintEvent blends by
    // m_hoverAmount and may be part of the way there.
    return m_hovering && isEnabled() ? hoverFill() : restFill();
}

QRectF CardButton::face() const
{
    // The inset leaves room for the focus ring, since a widget cannot paint outside its own
    // rectangle.
    return QRectF(rect()).adjusted(ringOutset, ringOutset, -ringOutset, -ringOutset);
}

QFont CardButton::labelFont() const
{
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize CardButton::sizeHint() const
{
    const double label = QFontMetricsF(labelFont()).horizontalAdvance(text());
    // Rounded up so the label is never cut: a text 40.2 wide counts as 41 before the padding on
    // both sides.
    const int width = static_cast<int>(std::ceil(label)) + 2 * padding;
    return {width + 2 * ringOutset, faceHeight + 2 * ringOutset};
}

QSize CardButton::minimumSizeHint() const
{
    return sizeHint();
}

bool CardButton::reduceMotion() const
{
    return m_reduceMotion();
}

void CardButton::moveTo(QVariantAnimation *animation, double &value, double to)
{
    // A change of direction continues from the current amount: leaving at 0.4 runs from 0.4 back
    // to 0, without a jump to 1 first. Reduced motion is asked for on each change, so a new
    // preference applies from the next one.
    animation->stop();
    if (reduceMotion()) {
        value = to;
        update();
        return;
    }
    animation->setStartValue(value);
    animation->setEndValue(to);
    animation->start();
}

void CardButton::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    // Tracked while the button is disabled too, so enabling it under a resting pointer shows the
    // hover face without a new enter event.
    m_hovering = hovering;
    moveTo(m_hoverAnimation, m_hoverAmount, hovering ? 1 : 0);
}

void CardButton::followPressed()
{
    // isDown() changes through mouse, keyboard and setDown alike; each change repaints.
    if (isDown() == m_pressedTarget)
        return;
    // Recorded first, so the repaints of the running animation do not start it over. With reduced
    // motion moveTo requests one more repaint from inside this one; that repaint finds the target
    // unchanged and the chain ends.
    m_pressedTarget = isDown();
    moveTo(m_pressAnimation, m_pressAmount, m_pressedTarget ? 1 : 0);
}

void CardButton::paintEvent(QPaintEvent *)
{
    // Comes before m_pressAmount is read, so with reduced motion this very frame already shows the
    // new state.
    followPressed();
    const bool enabled = isEnabled();
    const bool primary = m_style == CardButtonStyle::primary;
    const double press = enabled ? m_pressAmount : 0;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Runs from 1 at rest to pressedOpacity when fully pressed; a disabled button uses its fixed
    // opacity, as press is 0 there.
    painter.setOpacity(enabled ? 1 - (1 - pressedOpacity) * press : disabledOpacity);
    if (!reduceMotion() && press > 0) {
        const double scale = 1 - (1 - pressedScale) * press;
        const QPointF centre = QRectF(rect()).center();
        // Moving the origin to the centre and back makes the button shrink evenly around its
        // middle instead of towards the top left corner. Only the drawing shrinks; hitButton still
        // tests the full face.
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
    }

    const QRectF faceRect = face();
    // A disabled button keeps its resting face under the pointer.
    const QColor faceColour = mixed(restFill(), hoverFill(), enabled ? m_hoverAmount : 0);
    painter.fillPath(rounded(faceRect, cornerRadius), faceColour);
    if (!primary) {
        // One pixel stroked on the inside of the face's edge.
        QPainterPath border = rounded(faceRect, cornerRadius);
        // The inner radius is one less than the outer, so both curves share a centre and the line
        // stays one pixel wide round the corners.
        border = border.subtracted(rounded(faceRect.adjusted(1, 1, -1, -1), cornerRadius - 1));
        painter.fillPath(border, Palette::hairline());
    }
    if (hasFocus()) {
        // Growing the face by ringOutset gives back the whole widget rectangle; the ring is the
        // band of ringWidth along its edge.
        const QRectF outer = faceRect.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
        QPainterPath ring = rounded(outer, ringRadius);
        ring = ring.subtracted(rounded(outer.adjusted(ringWidth, ringWidth, -ringWidth, -ringWidth),
                                       ringRadius - ringWidth));
        painter.fillPath(ring, Palette::accent());
    }

    painter.setFont(labelFont());
    painter.setPen(primary ? QColor(Qt::white) : Palette::ink());
    painter.drawText(faceRect, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CardButton::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void CardButton::leaveEvent(QEvent *event)
{
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void CardButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
    // Another font changes the label's width and so sizeHint, which the layout must ask for again;
    // enabling or disabling only changes the look.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

void CardButton::focusInEvent(QFocusEvent *event)
{
    update();
    QAbstractButton::focusInEvent(event);
}

void CardButton::focusOutEvent(QFocusEvent *event)
{
    update();
    QAbstractButton::focusOutEvent(event);
}

bool CardButton::hitButton(const QPoint &pos) const
{
    // Tests the middle of the pixel, so pixel (0, 0) counts as (0.5, 0.5). Clicks in the ring
    // margin or outside the rounded corners do not press the button.
    return rounded(face(), cornerRadius).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void bindCardKeys(QWidget *card, QAbstractButton *cancel, QAbstractButton *confirm)
{
    // The card owns the shortcuts, so they end with it. Window context lets them work wherever the
    // focus is in the card's window, and click() does nothing on a disabled button.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), card);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, cancel, &QAbstractButton::click);
    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
    for (const QKeySequence &keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, card);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, confirm, &QAbstractButton::click);
    }
}
