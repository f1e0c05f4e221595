/*
 * Turns doubles into fixed-point text with std::to_chars, which ignores locales; the padded and
 * percentage forms build on the plain one.
 */
#include "EvalFormat.h"

#include <array>
#include <charconv>
#include <cmath>

namespace EvalFormat {

QString fixed(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // The largest double has 309 digits before the point, so with sign and point 89 decimals still
    // fit; beyond the buffer the result is "?".
    std::array<char, 400> buffer {};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc())
        return QStringLiteral("?");
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

QString fixed(double value, int decimals, int width)
{
    // Pads only: text already wider than the width is kept whole.
    return fixed(value, decimals).rightJustified(width, QLatin1Char(' '));
}

QString percent(double fraction)
{
    return fixed(fraction * 100, 1) + QLatin1Char('%');
}

} // namespace EvalFormat
