/*
 * Gives each style its label, which shows the delimiters themselves where the style has them.
 */
#include "DelimiterStyle.h"

QString displayName(DelimiterStyle style)
{
    switch (style) {
    case DelimiterStyle::dollar:
        return QStringLiteral("$...$ and $$...$$");
    case DelimiterStyle::latexBrackets:
        // Each doubled backslash is shown as one.
        return QStringLiteral("\\(...\\) and \\[...\\]");
    case DelimiterStyle::raw:
        return QStringLiteral("Raw LaTeX");
    case DelimiterStyle::readable:
        return QStringLiteral("Readable text (x², ½, √x)");
    }
    return {};
}
