/*
 * Converts a result to editable text and back. Prose dollars are escaped on the way out and
 * restored on the way in, so the delimiters stay unambiguous.
 */
#include "EditableResult.h"

#include "Formatting/OutputAssembler.h"
#include "Support/Regex.h"
#include "Support/Text.h"

#include <algorithm>

namespace EditableResult {

namespace {

const QString dollar = QStringLiteral("$");
const QString escapedDollar = QStringLiteral("\\$");

QString escaped(const QString &prose)
{
    return QString(prose).replace(dollar, escapedDollar);
}

QString unescaped(const QString &prose)
{
    return QString(prose).replace(escapedDollar, dollar);
}

// Padding inside the delimiters is dropped, so "$ x $" and "$x$" give the same formula.
QString formula(const QString &content)
{
    return Text::trimmed(content, Text::TrimSet::horizontalWhitespace);
}

} // namespace

QString text(const Segments &segments, DictationMode mode)
{
    QString result;
    if (mode == DictationMode::equation) {
        Segments math;
        std::copy_if(segments.cbegin(), segments.cend(), std::back_inserter(math),
                     [](const Segment &s) { return s.isMath(); });
        const QString latex = OutputAssembler::equationLatex(math);
        // Prose segments are left out of a whole equation; the loop below runs only when the
        // mathematics comes out empty.
        if (!latex.isEmpty())
            return QStringLiteral("$$") + latex + QStringLiteral("$$");
        for (const Segment &segment : segments)
            result += segment.isMath() ? segment.value : escaped(segment.value);
        return result;
    }
    // Joined as the inserted text is, so the editor shows the spaces around each formula.
    Segments pieces;
    // Escaping must come before assembly, or the delimiters that the assembler adds would be
    // escaped too.
    for (const Segment &segment : segments)
        pieces.append(segment.isMath() ? segment : Segment::text(escaped(segment.value)));
    return OutputAssembler::assemble(pieces, mode,
                                     Delimiters(dollar, dollar, dollar + dollar, dollar + dollar));
}

Parsed parse(const QString &text)
{
    // A dollar sign after a backslash is the prose's own, so it neither opens nor closes.
    static const Regex formulas(
        QStringLiteral("(?s)(?<!\\\\)\\$\\$(.+?)(?<!\\\\)\\$\\$|(?<!\\\\)\\$(.+?)(?<!\\\\)\\$"));
    const QString t = Text::trimmed(text);
    const QList<RegexMatch> matches = formulas.allMatches(t);

    // Only a single "$$" pair spanning the whole trimmed text makes an equation. "$$x$$" does,
    // while "See $$x$$" becomes prose and a formula in dictate mode.
    if (matches.size() == 1 && matches.first().range().start == 0
        && matches.first().range().length == t.size() && matches.first().range(1).isValid())
        return {{Segment::math(formula(matches.first().captured(1)))}, DictationMode::equation};

    Segments segments;
    qsizetype p = 0;
    for (const RegexMatch &match : matches) {
        const RegexRange whole = match.range();
        if (whole.start > p)
            segments.append(Segment::text(unescaped(t.mid(p, whole.start - p))));
        // Group 1 holds the content of a "$$" pair, group 2 that of a "$" pair.
        const QString content
            = formula(match.range(1).isValid() ? match.captured(1) : match.captured(2));
        if (!content.isEmpty())
            segments.append(Segment::math(content));
        p = whole.end();
    }
    if (p < t.size())
        segments.append(Segment::text(unescaped(t.mid(p))));
    // Keeps the result from being empty: for "$ $" the blank formula is skipped, so the text
    // itself comes back as prose.
    if (segments.isEmpty())
        segments.append(Segment::text(t));
    return {segments, DictationMode::dictate};
}

} // namespace EditableResult
