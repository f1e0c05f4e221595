/*
 * Blends two colours channel by channel; 0.2 to 0.6 at amount 0.25 gives 0.3.
 */
#include "ColourMix.h"

QColor mixed(const QColor &from, const QColor &to, double amount)
{
    const auto channel = [amount](float a, float b) { return a + (b - a) * float(amount); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}
