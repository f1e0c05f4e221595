/*
 * Compares a whole utterance with each snippet's cue after both have passed through the same
 * normalisation, so case, punctuation and spacing make no difference.
 */
#include "SnippetMatching.h"

#include "Support/Text.h"

namespace SnippetMatching {

QString words(const QString &text)
{
    const QString lowered = Text::lower(text);
    const QList<qsizetype> bounds = Text::graphemeBoundaries(lowered);
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        // Two UTF-16 units are enough for one code point. Judging a grapheme by its first one
        // keeps combining marks with their letter.
        const char32_t c = Text::firstCodePoint(lowered.mid(bounds[i], 2));
        const bool inWord = Text::isLetter(c) || Text::isNumber(c);
        if (inWord && start < 0)
            start = bounds[i];
        if (!inWord && start >= 0) {
            pieces.append(lowered.mid(start, bounds[i] - start));
            start = -1;
        }
    }
    if (start >= 0)
        pieces.append(lowered.mid(start));
    return pieces.join(u' ');
}

std::optional<Snippet> matching(const QString &phrase, const QList<Snippet> &snippets)
{
    const QString spoken = words(phrase);
    // Without this, a phrase of pure punctuation would match a cue that also normalises to
    // nothing.
    if (spoken.isEmpty())
        return std::nullopt;
    for (const Snippet &snippet : snippets) {
        if (snippet.text.isEmpty())
            continue;
        if (words(snippet.cue) == spoken)
            return snippet;
    }
    return std::nullopt;
}

} // namespace SnippetMatching
