/*
 * Paints a key cap by hand and fades it between its dark and lit looks. setLit changes the state
 * and the accessible name at once, then runs an animation whose ticks move m_progress and ask for
 * a repaint. paintEvent takes its lit look from m_progress alone, so position, shadow and colours
 * move together.
 */
#include "Windows/KeyCap.h"

#include "Style/ColourMix.h"

#include <QPainter>
#include <QPainterPath>

KeyCap::KeyCap(QString label, QString caption, bool lit, QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_caption(std::move(caption)), m_lit(lit),
      m_progress(lit ? 1 : 0)
{
    // The fixed 104 by 87 leaves 3 points under the 84-point cap, enough for the shadow when dark
    // and the 2-point drop when lit.
    setFixedSize(sizeHint());
    m_animation.setDuration(120);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
    describe();
}

void KeyCap::setKey(const QString &label, const QString &caption)
{
    if (label == m_label && caption == m_caption)
        return;
    m_label = label;
    m_caption = caption;
    describe();
    update();
}

void KeyCap::setLit(bool lit)
{
    // A repeated call with the same state must not restart a running fade.
    if (lit == m_lit)
        return;
    m_lit = lit;
    describe();
    m_animation.stop();
    // The fade starts from where the last one stood: a key released at 0.6 goes from 0.6 to 0
    // without jumping to 1 first.
    m_animation.setStartValue(m_progress);
    m_animation.setEndValue(lit ? 1.0 : 0.0);
    m_animation.start();
}

QString KeyCap::symbol(HotkeyKey key)
{
    // PC keyboards print names where Apple keyboards print ⌥, ⌘ and ⌃.
    switch (key) {
    case HotkeyKey::rightOption:
        return QStringLiteral("Alt");
    case HotkeyKey::rightCommand:
        return QStringLiteral("Super");
    case HotkeyKey::rightControl:
        return QStringLiteral("Ctrl");
    case HotkeyKey::rightShift:
        return QStringLiteral("\u21E7");
    case HotkeyKey::function:
        return QStringLiteral("fn");
    }
    // A value outside the cases gives an empty label.
    return {};
}

QString KeyCap::accessibleText(const QString &caption, bool lit)
{
    return caption + QStringLiteral(" key, ")
        + (lit ? QStringLiteral("pressed, listening") : QStringLiteral("not pressed"));
}

void KeyCap::describe()
{
    setAccessibleName(accessibleText(m_caption, m_lit));
}

void KeyCap::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = m_progress;
    const QRectF cap = QRectF(0, 2 * t, 104, 84);
    QPainterPath shape;
    // The half-point inset keeps the 1-point outline wholly inside the cap.
    shape.addRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);

    // A hard shadow 3 points below, gone while lit.
    QColor shadow(0, 0, 0);
    // Halfway through the fade the alpha is 0.09; at 1 it is 0 and the fill is skipped.
    shadow.setAlphaF(0.18 * (1 - t));
    if (shadow.alphaF() > 0)
        painter.fillPath(shape.translated(0, 3), shadow);

    const QColor accent = palette().color(QPalette::Highlight);
    painter.fillPath(shape, mixed(palette().color(QPalette::Base), accent, t));
    painter.setPen(QPen(mixed(palette().color(QPalette::Mid), accent, t), 1));
    painter.drawPath(shape);

    const QColor text = mixed(palette().color(QPalette::WindowText), Qt::white, t);
    QFont labelFont = font();
    labelFont.setPixelSize(28);
    labelFont.setWeight(QFont::Medium);
    QFont captionFont = font();
    captionFont.setPixelSize(11);
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF captionMetrics(captionFont);
    const double height = labelMetrics.height() + 4 + captionMetrics.height();
    // Label, 4-point gap and caption are centred as one block: line heights of 34 and 14 make 52,
    // leaving 16 above and below.
    const double top = cap.top() + (cap.height() - height) / 2;
    painter.setPen(text);
    painter.setFont(labelFont);
    painter.drawText(QRectF(cap.left(), top, cap.width(), labelMetrics.height()), Qt::AlignCenter,
                     m_label);
    QColor faint = text;
    faint.setAlphaF(0.8);
    painter.setPen(faint);
    painter.setFont(captionFont);
    painter.drawText(QRectF(cap.left() + 4, top + labelMetrics.height() + 4, cap.width() - 8,
                            captionMetrics.height()),
                     Qt::AlignCenter, m_caption);
}
