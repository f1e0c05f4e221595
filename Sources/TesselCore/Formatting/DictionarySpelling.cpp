/*
 * Replaces near misses of dictionary entries in a text by the entry's own spelling. apply prepares
 * the entries and the text's words, then snapEntry slides windows of neighbouring words over the
 * text and asks accepts about each. Comparison runs on lower-cased letters and digits turned into
 * numbers by an Interner; one interner must serve everything compared, since its numbers mean
 * nothing outside it. A replacement shifts positions, so the word list is rebuilt before the scan
 * goes on.
 */
#include "DictionarySpelling.h"

#include "Formatting/PlainProse.h"
#include "Support/Text.h"

#include <QHash>
#include <algorithm>
#include <numeric>

namespace DictionarySpelling {

namespace {

// A user-perceived character as a number: its code point when its canonical decomposition is
// one code point, otherwise a number handed out per decomposed text. Equal numbers mean
// canonically equal characters, within one interner.
using Characters = QList<quint64>;

class Interner
{
public:
    // Precomposed "é" and "e" plus a combining accent both decompose to the same two code points
    // and so share one number.
    quint64 key(const QString &grapheme)
    {
        const QString decomposed
            = isPlain(grapheme) ? grapheme : grapheme.normalized(QString::NormalizationForm_D);
        const QList<uint> codePoints = decomposed.toUcs4();
        if (codePoints.size() == 1)
            return codePoints.first();
        const auto it = m_ids.constFind(decomposed);
        if (it != m_ids.cend())
            return *it;
        // Handed-out numbers start at 2^32, far above the largest code point, so they cannot
        // collide with a character that stands for itself.
        const quint64 id = (quint64(1) << 32) + quint64(m_ids.size());
        m_ids.insert(decomposed, id);
        return id;
    }

private:
    static bool isPlain(const QString &grapheme)
    {
        // No character below U+00C0 has a canonical decomposition, so normalising can be skipped.
        return grapheme.size() == 1 && grapheme.at(0).unicode() < 0xC0;
    }

    QHash<QString, quint64> m_ids;
};

// In such text each code unit is one user-perceived character, which allows the fast paths. A
// carriage return is excluded because it forms one character with a following line feed.
bool isAsciiWithoutCarriageReturn(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; });
}

bool isLetterOrNumber(char32_t c)
{
    return Text::isLetter(c) || Text::isNumber(c);
}

Characters characters(const QString &text, Interner &interner)
{
    Characters result;
    // Gives the same numbers as Interner::key would, so results of both branches can be compared.
    if (isAsciiWithoutCarriageReturn(text)) {
        for (const QChar c : text)
            result.append(c.unicode());
        return result;
    }
    for (const QString &g : Text::graphemes(text))
        result.append(interner.key(g));
    return result;
}

// "K-Means 2" becomes the numbers of k, m, e, a, n, s and 2: case, hyphens and spaces do not count
// in a comparison.
Characters letterCharacters(const QString &text, Interner &interner)
{
    Characters result;
    if (isAsciiWithoutCarriageReturn(text)) {
        for (const QChar c : text) {
            if (c.isLetterOrNumber())
                result.append(c.toLower().unicode());
        }
        return result;
    }
    for (const QString &g : Text::graphemes(Text::lower(text))) {
        if (isLetterOrNumber(Text::firstCodePoint(g)))
            result.append(interner.key(g));
    }
    return result;
}

// Levenshtein distance with two rows: before step i, previous[j] is the distance between the first
// i - 1 characters of `a` and the first j of `b`. The swap leaves the finished row in `previous`,
// where the result is read.
qsizetype editDistance(const Characters &a, const Characters &b)
{
    if (a.isEmpty())
        return b.size();
    if (b.isEmpty())
        return a.size();
    QList<qsizetype> previous(b.size() + 1);
    QList<qsizetype> current(b.size() + 1);
    std::iota(previous.begin(), previous.end(), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

bool startsWith(const Characters &text, const Characters &prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

// The text's words with their letters, computed once per version of the text.
struct Words
{
    Words(const QString &text, Interner &interner)
    {
        ranges = wordRanges(text);
        for (const WordRange &r : ranges)
            letters.append(letterCharacters(text.mid(r.start, r.end - r.start), interner));
        for (qsizetype i = 0; i + 1 < ranges.size(); ++i) {
            const QStringView gap
                = QStringView(text).mid(ranges[i].end, ranges[i + 1].start - ranges[i].end);
            spacesOnlyAfter.append(
                std::all_of(gap.begin(), gap.end(), [](QChar c) { return c == u' '; }));
        }
    }

    QList<WordRange> ranges;
    QList<Characters> letters;
    // One element shorter than `ranges`, because the last word has no gap after it.
    QList<bool> spacesOnlyAfter; // between word i and word i + 1
};

struct Entry
{
    // One edit is allowed per four letters, two at most: 6 letters allow 1, 8 allow 2, 20 still 2.
    // Members are initialised in declaration order, so `letters` must stay declared before
    // `tolerance`.
    Entry(const QString &entry, Interner &interner)
        : text(entry), letters(letterCharacters(entry, interner)),
          wordCount(entry.split(u' ', Qt::SkipEmptyParts).size()),
          tolerance(std::min<qsizetype>(2, letters.size() / 4)),
          characterCount(isAsciiWithoutCarriageReturn(entry) ? entry.size()
                                                             : Text::graphemeCount(entry))
    { }

    QString text;
    Characters letters;
    qsizetype wordCount;
    qsizetype tolerance;
    qsizetype characterCount;
};

bool accepts(const QString &text, const Words &words, qsizetype first, qsizetype count,
             const Entry &entry)
{
    // A one-word entry never swallows two spoken words, even if their joined letters match it.
    if (entry.wordCount == 1 && count > 1)
        return false;
    const Characters &target = entry.letters;
    // Cheap tests first: the first letter and the length decide most windows.
    qsizetype total = 0;
    const quint64 *firstLetter = nullptr;
    for (qsizetype i = first; i < first + count; ++i) {
        total += words.letters[i].size();
        if (!firstLetter && !words.letters[i].isEmpty())
            firstLetter = &words.letters[i].first();
    }
    if ((total == 0) != target.isEmpty())
        return false;
    // The first letter must agree exactly, whatever the tolerance. If one was found, the test
    // above has ensured that the target is not empty.
    if (firstLetter && *firstLetter != target.first())
        return false;
    // The edit distance is at least the difference in length, so this rejects without computing
    // it.
    const qsizetype extra = total - target.size();
    if (std::abs(extra) > entry.tolerance)
        return false; // neither equal nor within the tolerance
    // Words separated by punctuation or a line break are not joined into one candidate.
    for (qsizetype i = first; i + 1 < first + count; ++i) {
        if (!words.spacesOnlyAfter[i])
            return false;
    }
    Characters candidateLetters;
    for (qsizetype i = first; i < first + count; ++i)
        candidateLetters += words.letters[i];
    // The entry with a short ending (a plural, a possessive) stays as spoken.
    if ((extra == 1 || extra == 2) && startsWith(candidateLetters, target))
        return false;
    // For "Kubernetes", with 10 letters and tolerance 2, "kubernetis" is one edit away and passes.
    // "Kuberneteses" is two away but was already turned down above as the entry with an ending.
    if (candidateLetters != target && editDistance(candidateLetters, target) > entry.tolerance)
        return false;
    const qsizetype start = words.ranges[first].start;
    const QString candidate = text.mid(start, words.ranges[first + count - 1].end - start);
    // Text already spelled like the entry needs no replacement; a difference in case or hyphens
    // alone still gets one.
    if (candidate == entry.text)
        return false;
    // An ordinary word is kept although it resembles the entry. Entries of several words skip this
    // test.
    if (entry.wordCount == 1 && PlainProse::isOrdinaryWord(Text::lower(candidate)))
        return false;
    return true;
}

// Snaps one entry; `words` describes `text` before and after.
void snapEntry(QString &text, Words &words, const Entry &entry, Interner &interner)
{
    const qsizetype k = entry.wordCount;
    // A two-word entry tries windows of 3, 2 and 1 words, longest first, so a name heard as too
    // many or too few words is still found. Near the end of the text the window is cut to the
    // words left.
    const qsizetype shortest = std::max<qsizetype>(1, k - 1);
    qsizetype n = 0;
    while (n < words.ranges.size()) {
        // Most positions fail on their first letter alone.
        const Characters &firstWord = words.letters[n];
        if (!firstWord.isEmpty() && !entry.letters.isEmpty()
            && firstWord.first() != entry.letters.first()) {
            ++n;
            continue;
        }
        const qsizetype longest = std::min(k + 1, words.ranges.size() - n);
        bool replaced = false;
        for (qsizetype length = longest; length >= shortest; --length) {
            if (!accepts(text, words, n, length, entry))
                continue;
            const qsizetype start = words.ranges[n].start;
            const qsizetype end = words.ranges[n + length - 1].end;
            text = text.left(start) + entry.text + text.mid(end);
            // The old ranges no longer fit the changed text. `firstWord` refers into the replaced
            // list and must not be used after this.
            words = Words(text, interner);
            // Continues behind the inserted words, so the entry is not matched against itself.
            n += std::max<qsizetype>(1, k);
            replaced = true;
            break;
        }
        if (!replaced)
            ++n;
    }
}

} // namespace

QString letters(const QString &text)
{
    QString result;
    for (const QString &g : Text::graphemes(Text::lower(text))) {
        if (isLetterOrNumber(Text::firstCodePoint(g)))
            result += g;
    }
    return result;
}

QList<WordRange> wordRanges(const QString &text)
{
    // Apostrophe and hyphen belong to a word, so "k-means" is one range; a typographic apostrophe
    // ends it. Ranges are in code units and exclude their end.
    const auto inWord = [](char32_t c) { return isLetterOrNumber(c) || c == U'\'' || c == U'-'; };
    QList<WordRange> ranges;
    qsizetype start = -1;
    const auto visit = [&](qsizetype position, bool partOfWord) {
        if (partOfWord && start < 0)
            start = position;
        if (!partOfWord && start >= 0) {
            ranges.append({start, position});
            start = -1;
        }
    };
    if (isAsciiWithoutCarriageReturn(text)) {
        for (qsizetype i = 0; i < text.size(); ++i)
            visit(i, inWord(text.at(i).unicode()));
    } else {
        const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
        // Two code units are enough to hold the first code point of the character.
        for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
            visit(bounds[i], inWord(Text::firstCodePoint(text.mid(bounds[i], 2))));
    }
    // Closes a word that runs to the end of the text, where no further character would end it.
    if (start >= 0)
        ranges.append({start, text.size()});
    return ranges;
}

qsizetype distance(const QString &a, const QString &b)
{
    // Both texts share this interner, which makes their numbers comparable. Case counts here,
    // unlike in the matching of entries.
    Interner interner;
    return editDistance(characters(a, interner), characters(b, interner));
}

QString apply(const QString &text, const QStringList &words)
{
    Interner interner;
    QList<Entry> entries;
    for (const QString &word : words) {
        Entry entry(Text::trimmed(word, Text::TrimSet::horizontalWhitespace), interner);
        // Entries of five letters or fewer are left out, so each remaining one tolerates at least
        // one edit.
        if (entry.letters.size() > 5)
            entries.append(std::move(entry));
    }
    if (entries.isEmpty() || text.isEmpty())
        return text;
    // Longer entries go first and can claim their words before a shorter entry does; equal lengths
    // keep the caller's order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.characterCount > b.characterCount;
    });
    QString result = text;
    Words textWords(result, interner);
    // Each entry works on the text as the previous ones left it, with `textWords` kept in step by
    // snapEntry.
    for (const Entry &entry : entries)
        snapEntry(result, textWords, entry, interner);
    return result;
}

} // namespace DictionarySpelling
