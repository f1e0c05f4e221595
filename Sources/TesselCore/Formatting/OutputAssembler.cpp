/*
 * Segments become a list of strings, and one private loop puts them together, choosing at every
 * seam between a space and none. In equation mode a single math segment is enough to turn the
 * whole result into one display formula; without one, and in the other modes, the pieces go
 * through that loop. The overloads that take a style look up its delimiters and hand over to the
 * ones that do the work. Nothing is kept between calls but two constant character sets.
 */
#include "OutputAssembler.h"

#include "Support/Text.h"

#include <algorithm>

namespace OutputAssembler {

namespace {

bool isLineFeedPiece(const QString &piece)
{
    // std::all_of is true for an empty range, so an empty piece has to be ruled out first.
    return !piece.isEmpty()
        && std::all_of(piece.begin(), piece.end(), [](QChar c) { return c == u'\n'; });
}

// A hyphen that joins a word to the formula before it: «$p$-value», «$n$-th».
bool continuesFormula(const QString &text)
{
    // Two characters are the least that count: «-th» joins, while a lone dash or «-5» gets the
    // usual spacing.
    const QString trimmed = Text::trimmed(text);
    return trimmed.size() >= 2 && trimmed.at(0) == u'-' && trimmed.at(1).isLetter();
}

// `glued[i]`: piece i follows the previous one without a joining space.
QString joined(const QStringList &pieces, const QList<bool> &glued)
{
    QString result;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        if (isLineFeedPiece(piece)) {
            // Spaces before a break are dropped, and the break is added untrimmed so that a double
            // line feed stays a paragraph break.
            while (result.endsWith(u' '))
                result.chop(1);
            result += piece;
            continue;
        }
        const QString trimmed = Text::trimmed(piece);
        if (trimmed.isEmpty())
            continue;
        if (result.isEmpty()) {
            result = trimmed;
        } else if (Text::lastGrapheme(result) == u"\n") {
            result += Text::capitalizedFirst(trimmed);
        } else {
            // value(i) gives false past the end of the list, which lets join() pass an empty one.
            // «Hello», «world» and «.» become «Hello world.»: the first seam gets a space, the
            // second none because the full stop is in noSpaceBefore().
            if (!glued.value(i) && !noSpaceAfter().contains(Text::lastGrapheme(result))
                && !noSpaceBefore().contains(Text::firstGrapheme(trimmed)))
                result += u' ';
            result += trimmed;
        }
    }
    return result;
}

} // namespace

const CharacterSet &noSpaceBefore()
{
    static const CharacterSet set {u".", u",", u";", u":", u"!",     u"?",
                                   u")", u"]", u"}", u"'", u"\u2019"};
    return set;
}

const CharacterSet &noSpaceAfter()
{
    static const CharacterSet set {u"(", u"[", u"{", u"\"", u"\u201C"};
    return set;
}

QString equationLatex(const Segments &segments)
{
    QStringList parts;
    for (const Segment &segment : segments) {
        const QString content = Text::trimmed(segment.value);
        if (content.isEmpty())
            continue;
        parts.append(segment.isMath() ? content
                                      : QStringLiteral("\\text{") + content + QLatin1Char('}'));
    }
    return parts.join(QLatin1Char(' '));
}

QString assemble(const Segments &segments, DictationMode mode, const Delimiters &delimiters)
{
    const bool anyMath = std::any_of(segments.begin(), segments.end(),
                                     [](const Segment &s) { return s.isMath(); });
    if (mode == DictationMode::equation) {
        if (anyMath)
            return delimiters.displayOpen + Text::trimmed(equationLatex(segments))
                + delimiters.displayClose;
        QStringList pieces;
        for (const Segment &segment : segments)
            pieces.append(segment.value);
        return join(pieces);
    }
    QStringList pieces;
    QList<bool> glued;
    pieces.reserve(segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        // Formulas are wrapped before joining, so the spacing rules look at the delimiters, not at
        // the formula's own first and last characters.
        pieces.append(segment.isMath() ? delimiters.inlineOpen + Text::trimmed(segment.value)
                              + delimiters.inlineClose
                                       : segment.value);
        // One entry per piece keeps this list in step with pieces, as joined() reads both by the
        // same index.
        glued.append(segment.isText() && i > 0 && segments[i - 1].isMath()
                     && continuesFormula(segment.value));
    }
    return joined(pieces, glued);
}

QString assemble(const Segments &segments, DictationMode mode, DelimiterStyle style)
{
    return assemble(segments, mode, delimiters(style));
}

QString join(const QStringList &pieces)
{
    return joined(pieces, {});
}

QString wrap(const QString &latex, bool display, const Delimiters &delimiters)
{
    const QString formula = Text::trimmed(latex);
    return display ? delimiters.displayOpen + formula + delimiters.displayClose
                   : delimiters.inlineOpen + formula + delimiters.inlineClose;
}

QString wrap(const QString &latex, bool display, DelimiterStyle style)
{
    return wrap(latex, display, delimiters(style));
}

} // namespace OutputAssembler
