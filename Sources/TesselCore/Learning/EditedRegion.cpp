#include "EditedRegion.h"

#include "Support/Text.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace EditedRegion {

namespace {

constexpr int anchorLength = 24; // characters of `before` and `after` that locate the region
constexpr int extraLength = 40; // characters allowed past the inserted length without an end anchor
constexpr int wordCountTolerance = 2;
constexpr double missingShare = 0.4; // share of the inserted words that may be gone

// The first `count` characters of `text`, or its last ones.
QString firstCharacters(const QString &text, int count)
{
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    const qsizetype characters = bounds.size() - 1;
    return characters <= count ? text : text.left(bounds.at(count));
}

QString lastCharacters(const QString &text, int count)
{
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    const qsizetype characters = bounds.size() - 1;
    return characters <= count ? text : text.mid(bounds.at(characters - count));
}

// Words split at white space, without empty pieces.
QStringList whitespaceWords(const QString &text)
{
    QStringList words;
    QString current;
    for (const char32_t c : Text::codePoints(text)) {
        if (Text::isWhitespace(c)) {
            if (!current.isEmpty())
                words.append(std::exchange(current, QString()));
            continue;
        }
        current.append(QString::fromUcs4(&c, 1));
    }
    if (!current.isEmpty())
        words.append(current);
    return words;
}

// How many distinct words of `original` occur among `words`.
qsizetype common(const QSet<QString> &original, const QStringList &words)
{
    const QSet<QString> present(words.cbegin(), words.cend());
    return std::count_if(original.cbegin(), original.cend(),
                         [&](const QString &word) { return present.contains(word); });
}

} // namespace

std::optional<QString> find(const QString &in, const QString &before, const QString &after,
                            const QString &original)
{
    const QString head = lastCharacters(before, anchorLength);
    const QString tail = firstCharacters(after, anchorLength);

    qsizetype start = 0;
    if (!head.isEmpty()) {
        // The last occurrence: the insertion usually went in after earlier copies of the same
        // words. (No occurrence from the end means none at all.)
        const qsizetype found = in.lastIndexOf(head);
        if (found < 0)
            return std::nullopt;
        start = found + head.size();
    }

    const bool cutByLength = Text::isBlank(tail);
    qsizetype end = in.size();
    if (!cutByLength) {
        const qsizetype found = in.indexOf(tail, start);
        if (found < 0)
            return std::nullopt;
        end = found;
    } else {
        const QList<qsizetype> bounds = Text::graphemeBoundaries(in.mid(start));
        const qsizetype available = bounds.size() - 1;
        const qsizetype length
            = std::min<qsizetype>(Text::graphemeCount(original) + extraLength, available);
        end = start + bounds.at(length);
    }

    QString region = Text::trimmed(in.mid(start, end - start));
    const QStringList originalWords = whitespaceWords(original);
    const QSet<QString> distinct(originalWords.cbegin(), originalWords.cend());
    const qsizetype n = originalWords.size();
    QStringList words = whitespaceWords(region);

    if (cutByLength) {
        const qsizetype lower = std::max<qsizetype>(n - wordCountTolerance, 1);
        const qsizetype upper = std::min<qsizetype>(n + wordCountTolerance, words.size());
        if (upper < lower)
            return std::nullopt;
        qsizetype best = lower;
        qsizetype bestScore = -1;
        for (qsizetype k = lower; k <= upper; ++k) {
            const qsizetype score = common(distinct, words.first(k));
            // On equal scores only a count strictly nearer the inserted one wins.
            if (score > bestScore || (score == bestScore && std::abs(k - n) < std::abs(best - n))) {
                best = k;
                bestScore = score;
            }
        }
        words = words.first(best);
        region = words.join(QLatin1Char(' '));
    }

    const qsizetype kept = common(distinct, words);
    const qsizetype allowedMissing
        = std::max<qsizetype>(1, qsizetype(std::trunc(missingShare * double(n))));
    if (words.isEmpty() || std::abs(words.size() - n) > wordCountTolerance || kept < 1
        || kept < n - allowedMissing)
        return std::nullopt;
    return region;
}

} // namespace EditedRegion
