/*
 * Finds formulas in text in two separate ways. One walks the text character by character and flips
 * between text and math at each unescaped dollar, so its segments come out in reading order; the
 * other runs one regular expression and reports positions together with the bare formula.
 */
#include "DollarSplitter.h"

#include "Support/Regex.h"
#include "Support/Text.h"

namespace DollarSplitter {

Segments split(const QString &text)
{
    Segments result;
    if (!text.contains(u'$')) {
        if (!Text::trimmed(text, Text::TrimSet::horizontalWhitespace).isEmpty())
            result.append(Segment::text(text));
        return result;
    }
    QString accumulator;
    bool inMath = false;
    QString previous;
    for (const QString &character : Text::graphemes(text)) {
        if (character != u"$" || previous == u"\\") {
            accumulator += character;
        } else {
            const QString trimmed = Text::trimmed(accumulator, Text::TrimSet::horizontalWhitespace);
            if (!trimmed.isEmpty())
                result.append(inMath ? Segment::math(trimmed) : Segment::text(accumulator));
            accumulator.clear();
            inMath = !inMath;
        }
        previous = character;
    }
    // A dollar that never closes is put back: «cost $5» ends as the texts «cost » and «$5».
    if (inMath)
        result.append(Segment::text(u'$' + accumulator));
    else if (!Text::trimmed(accumulator, Text::TrimSet::horizontalWhitespace).isEmpty())
        result.append(Segment::text(accumulator));
    return result;
}

QList<MathSpan> mathSpans(const QString &text)
{
    static const Regex span(
        QStringLiteral("(?s)(?<!\\\\)\\$\\$(.+?)(?<!\\\\)\\$\\$|(?<!\\\\)\\$(.+?)(?<!\\\\)\\$"
                       "|\\\\\\((.+?)\\\\\\)|\\\\\\[(.+?)\\\\\\]"));
    QList<MathSpan> spans;
    for (const RegexMatch &match : span.allMatches(text)) {
        // Each alternative of the pattern has its own group, so the one valid group holds the
        // formula without its delimiters.
        for (int group = 1; group <= 4; ++group) {
            if (match.range(group).isValid()) {
                spans.append({match.range().start, match.range().end(), match.captured(group)});
                break;
            }
        }
    }
    return spans;
}

} // namespace DollarSplitter
