/*
 * Scores how far a formatter's prose departs from the gold prose. Both texts go through the same
 * reduction: lower case, punctuation stripped, spoken numbers turned into digits. Differences in
 * style such as "Twenty-one." against "21" therefore cost nothing. The two word lists are then
 * compared by edit distance, and the count is divided by the length of the reference. The number
 * rewriting runs last in the reduction, because it looks up bare lower-case words.
 */
#include "ProseScorer.h"

#include "Support/Text.h"

#include <QHash>
#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include <unicode/uchar.h>

namespace {

// "oh" shares the value of "zero" so that it can serve as a digit after "point"; normalize refuses
// to start a number with it.
const QHash<QString, std::int64_t> &smallNumbers()
{
    static const QHash<QString, std::int64_t> map {
        {QStringLiteral("zero"), 0},       {QStringLiteral("oh"), 0},
        {QStringLiteral("one"), 1},        {QStringLiteral("two"), 2},
        {QStringLiteral("three"), 3},      {QStringLiteral("four"), 4},
        {QStringLiteral("five"), 5},       {QStringLiteral("six"), 6},
        {QStringLiteral("seven"), 7},      {QStringLiteral("eight"), 8},
        {QStringLiteral("nine"), 9},       {QStringLiteral("ten"), 10},
        {QStringLiteral("eleven"), 11},    {QStringLiteral("twelve"), 12},
        {QStringLiteral("thirteen"), 13},  {QStringLiteral("fourteen"), 14},
        {QStringLiteral("fifteen"), 15},   {QStringLiteral("sixteen"), 16},
        {QStringLiteral("seventeen"), 17}, {QStringLiteral("eighteen"), 18},
        {QStringLiteral("nineteen"), 19},  {QStringLiteral("twenty"), 20},
        {QStringLiteral("thirty"), 30},    {QStringLiteral("forty"), 40},
        {QStringLiteral("fifty"), 50},     {QStringLiteral("sixty"), 60},
        {QStringLiteral("seventy"), 70},   {QStringLiteral("eighty"), 80},
        {QStringLiteral("ninety"), 90},
    };
    return map;
}

const QHash<QString, std::int64_t> &scales()
{
    static const QHash<QString, std::int64_t> map {{QStringLiteral("hundred"), 100},
                                                   {QStringLiteral("thousand"), 1000},
                                                   {QStringLiteral("million"), 1000000}};
    return map;
}

constexpr std::int64_t maxValue = std::numeric_limits<std::int64_t>::max();

// The operands here are never negative, so an overflow can only go upward and the maximum is the
// right clamp.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? maxValue : sum;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b)
{
    std::int64_t product;
    return __builtin_mul_overflow(a, b, &product) ? maxValue : product;
}

bool isNumberWord(const QString &word)
{
    return smallNumbers().contains(word) || scales().contains(word);
}

// The C text-to-number syntax, read without the locale.
bool readsAsNumber(const QString &piece)
{
    const QByteArray bytes = piece.toUtf8();
    double value = 0;
    const auto [end, error]
        = std::from_chars(bytes.constBegin(), bytes.constEnd(), value, std::chars_format::general);
    return error == std::errc() && end == bytes.constEnd();
}

// Combining marks count as well as letters and numbers, so a letter written as base plus accent is
// not split in two.
bool isWordCharacter(char32_t c)
{
    const auto mask = U_GET_GC_MASK(UChar32(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

namespace NumberWords {

// Each run of number words becomes one entry. "two hundred five thousand one" takes current
// through 2, 200 and 205; "thousand" moves 205000 into total and clears current; "one" then gives
// 205001.
QStringList normalize(const QStringList &words)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = words.size();
    while (i < n) {
        const QString &word = words[i];
        if (!isNumberWord(word) || word == QLatin1String("oh")) {
            out.append(word);
            ++i;
            continue;
        }
        std::int64_t current = 0;
        std::int64_t total = 0;
        while (i < n && isNumberWord(words[i])) {
            const QString &w = words[i];
            if (const auto small = smallNumbers().constFind(w); small != smallNumbers().cend())
                current = saturatingAdd(current, *small);
            else if (w == QLatin1String("hundred"))
                current = saturatingMultiply(std::max<std::int64_t>(current, 1), 100);
            else {
                // A scale with nothing before it counts once, so a bare "thousand" is 1000 rather
                // than 0.
                total = saturatingAdd(
                    total,
                    saturatingMultiply(std::max<std::int64_t>(current, 1), scales().value(w)));
                current = 0;
            }
            ++i;
        }
        QString text = QString::number(saturatingAdd(current, total));
        // "point" is consumed only when a single digit follows. In "three point ten" the 3,
        // "point" and "ten" are handled as separate entries.
        if (i + 1 < n && words[i] == QLatin1String("point")) {
            const auto first = smallNumbers().constFind(words[i + 1]);
            if (first != smallNumbers().cend() && *first < 10) {
                text += QLatin1Char('.');
                i += 1;
                // Digits are appended as text, not added, which keeps leading zeros: "two point oh
                // five" becomes "2.05".
                while (i < n) {
                    const auto digit = smallNumbers().constFind(words[i]);
                    if (digit == smallNumbers().cend() || *digit > 9)
                        break;
                    text += QString::number(*digit);
                    ++i;
                }
            }
        }
        out.append(text);
    }
    return out;
}

} // namespace NumberWords

namespace ProseScorer {

QString prose(const Segments &segments)
{
    QStringList texts;
    for (const Segment &segment : segments) {
        if (segment.isText())
            texts.append(segment.value);
    }
    return texts.join(QLatin1Char(' '));
}

QStringList words(const QString &text)
{
    QString reduced;
    for (const char32_t c : Text::codePoints(Text::lower(text))) {
        // Apostrophes vanish without leaving a gap, so "don't" stays one word, "dont", whether the
        // quote is straight or curly. Other punctuation becomes a space.
        if (c == U'\'' || c == 0x2019)
            continue;
        if (c == U'.' || isWordCharacter(c))
            reduced += QString::fromUcs4(&c, 1);
        else
            reduced += QLatin1Char(' ');
    }
    QStringList pieces;
    for (QString piece : reduced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Dots at the edges end sentences rather than belong to a number: "3.14." becomes "3.14",
        // and a piece of dots alone becomes empty and is dropped.
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && piece.at(start) == QLatin1Char('.'))
            ++start;
        while (end > start && piece.at(end - 1) == QLatin1Char('.'))
            --end;
        piece = piece.mid(start, end - start);
        // An inner dot survives only in a decimal. "e.g" becomes "eg", and "1.2.3" becomes "123"
        // because number reading stops at its second dot.
        if (piece.contains(QLatin1Char('.')) && !readsAsNumber(piece))
            piece.remove(QLatin1Char('.'));
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return NumberWords::normalize(pieces);
}

qint64 editDistance(const QStringList &a, const QStringList &b)
{
    if (a.isEmpty())
        return b.size();
    if (b.isEmpty())
        return a.size();
    // Two rows are enough, since a cell depends only on the row above and the cell to its left.
    std::vector<qint64> previous(b.size() + 1);
    std::vector<qint64> current(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qint64 substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // After the swap the finished row is in previous, which is why the result is read from
        // there.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

double wordErrorRate(const QString &reference, const QString &hypothesis)
{
    const QStringList r = words(reference);
    const QStringList h = words(hypothesis);
    // An empty reference would divide by zero, so extra words count as a full error. Otherwise the
    // rate can exceed 1: three wrong words against a one-word reference give 3.
    if (r.isEmpty())
        return h.isEmpty() ? 0.0 : 1.0;
    return double(editDistance(r, h)) / double(r.size());
}

} // namespace ProseScorer
