/*
 * Paints a microphone level as bars, reading the value at paint time. A change of the level just
 * asks for a repaint, and litBars() turns the value into a count.
 */
#include "Windows/VoiceLabLevelMeter.h"

#include "Interfaces/MicrophoneLevel.h"
#include "Style/AppColors.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

VoiceLabLevelMeter::VoiceLabLevelMeter(MicrophoneLevel *level, QWidget *parent)
    : QWidget(parent), m_level(level)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Microphone level"));
    connect(level, &MicrophoneLevel::valueChanged, this, qOverload<>(&QWidget::update));
}

int VoiceLabLevelMeter::litBars(float level)
{
    // Written as a negation so that NaN, which fails any comparison, gives no bars as well.
    if (!(level > 0))
        return 0;
    // With 28 bars, a level of 0.01 gives 0.28, rounded up to 1 bar; 0.5 gives 14, and anything
    // above 1 gives 28.
    return std::clamp(int(std::ceil(std::min(level, 1.0f) * barCount)), 1, barCount);
}

QSize VoiceLabLevelMeter::sizeHint() const
{
    return {barCount * 8, 22};
}

void VoiceLabLevelMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int lit = litBars(m_level->value());
    const double gap = 3;
    // Bars and the 27 gaps between them fill the width: at 224 pixels, (224 - 81) / 28 is about
    // 5.1 each.
    const double width = (rect().width() - gap * (barCount - 1)) / barCount;
    const QColor on = AppColors::accentText().resolved(this);
    QColor off = AppColors::secondaryText().resolved(this);
    off.setAlphaF(0.25);
    for (int i = 0; i < barCount; ++i) {
        // Bars rise towards the right, like a speaking voice's meter.
        const double height = rect().height() * (0.35 + 0.65 * double(i + 1) / barCount);
        const QRectF bar(i * (width + gap), rect().height() - height, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(i < lit ? on : off);
        painter.drawRoundedRect(bar, 1.5, 1.5);
    }
}
