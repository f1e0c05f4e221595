/*
 * Segments, compares, classifies, trims and case-maps UTF-16 text, using ICU for segmentation,
 * case and character properties and Qt for normalization. Segmentation goes through one break
 * iterator per thread: a function attaches its text, moves over it and detaches it before
 * returning. Grapheme positions are QString indices, so they count UTF-16 units and not code
 * points. The code-point predicates do the classifying, and the grapheme overloads apply them to
 * the first code point.
 */
#include "Text.h"

#include "IcuString.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace {

using IcuString::alias;
using IcuString::toQString;

// Break iterators are not thread-safe; each thread keeps its own clone of one prototype.
icu::BreakIterator &characterIterator()
{
    // ICU loads its segmentation rules once, for the prototype, and each thread then pays only for
    // a clone. The root locale keeps the boundaries independent of the user's language.
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    thread_local std::unique_ptr<icu::BreakIterator> local(prototype ? prototype->clone()
                                                                     : nullptr);
    return *local;
}

int category(char32_t c)
{
    return u_charType(UChar32(c));
}

} // namespace

namespace Text {

QList<qsizetype> graphemeBoundaries(const QString &text)
{
    QList<qsizetype> result;
    // An empty text has the single boundary 0, so graphemeCount gets 1 - 1 = 0 and graphemes finds
    // no pair to cut.
    if (text.isEmpty()) {
        result.append(0);
        return result;
    }
    icu::BreakIterator &it = characterIterator();
    const icu::UnicodeString s = alias(text);
    it.setText(s);
    // The indices ascend and include both ends: "e", U+0301, "x" gives 0, 2, 3, which is two
    // graphemes.
    for (int32_t p = it.first(); p != icu::BreakIterator::DONE; p = it.next())
        result.append(p);
    // The iterator outlives this call while s does not, so it must not stay attached to it.
    it.setText(icu::UnicodeString());
    return result;
}

QString firstGrapheme(const QString &text)
{
    if (text.isEmpty())
        return {};
    icu::BreakIterator &it = characterIterator();
    const icu::UnicodeString s = alias(text);
    it.setText(s);
    // The first boundary after index 0 is where the first grapheme ends: 2 for "e", U+0301, "x".
    const int32_t end = it.following(0);
    it.setText(icu::UnicodeString());
    return text.left(end == icu::BreakIterator::DONE ? text.size() : end);
}

QString lastGrapheme(const QString &text)
{
    if (text.isEmpty())
        return {};
    icu::BreakIterator &it = characterIterator();
    const icu::UnicodeString s = alias(text);
    it.setText(s);
    // last() stands at the end of the text, so one step back lands on the start of the final
    // grapheme.
    it.last();
    const int32_t start = it.previous();
    it.setText(icu::UnicodeString());
    return text.mid(start == icu::BreakIterator::DONE ? 0 : start);
}

qsizetype graphemeCount(const QString &text)
{
    return graphemeBoundaries(text).size() - 1;
}

QStringList graphemes(const QString &text)
{
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    QStringList result;
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
        result.append(text.mid(bounds[i], bounds[i + 1] - bounds[i]));
    return result;
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    // Only strings that differ pay for two decompositions. U+00E9 and "e" with U+0301 differ here
    // but decompose to the same sequence, so they match below.
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool isNewline(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(char32_t c)
{
    // Tab to carriage return and U+0085 are control characters by category, so the separator test
    // below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const int cat = category(c);
    return cat == U_SPACE_SEPARATOR || cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR;
}

bool isHorizontalWhitespace(char32_t c)
{
    return c == 0x09 || category(c) == U_SPACE_SEPARATOR;
}

bool isLetter(char32_t c)
{
    const int cat = category(c);
    return cat == U_UPPERCASE_LETTER || cat == U_LOWERCASE_LETTER || cat == U_TITLECASE_LETTER
        || cat == U_MODIFIER_LETTER || cat == U_OTHER_LETTER;
}

bool isNumber(char32_t c)
{
    const int cat = category(c);
    return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool isUppercase(char32_t c)
{
    // Tests the Uppercase property, which is wider than the uppercase letter category: the circled
    // capital U+24B6 has it, yet isLetter rejects it.
    return u_isUUppercase(UChar32(c));
}

bool isLowercase(char32_t c)
{
    return u_isULowercase(UChar32(c));
}

bool isPunctuation(char32_t c)
{
    return u_ispunct(UChar32(c));
}

bool isAlphanumeric(char32_t c)
{
    // Marks count too, so the accent in a decomposed "e" with U+0301 does not end an alphanumeric
    // run.
    const int cat = category(c);
    return isLetter(c) || isNumber(c) || cat == U_NON_SPACING_MARK
        || cat == U_COMBINING_SPACING_MARK || cat == U_ENCLOSING_MARK;
}

QList<char32_t> codePoints(const QString &text)
{
    QList<char32_t> result;
    // A surrogate pair becomes one code point, so the unit count is an upper bound.
    result.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        result.append(c);
    return result;
}

char32_t firstCodePoint(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const QChar first = text.at(0);
    // Only a complete pair is combined: D83D DE00 gives 0x1F600, while a lone surrogate comes back
    // as its own value.
    if (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(1));
    return first.unicode();
}

bool isLetter(const QString &g)
{
    return !g.isEmpty() && isLetter(firstCodePoint(g));
}
bool isNumber(const QString &g)
{
    return !g.isEmpty() && isNumber(firstCodePoint(g));
}
bool isUppercase(const QString &g)
{
    return !g.isEmpty() && isUppercase(firstCodePoint(g));
}
bool isLowercase(const QString &g)
{
    return !g.isEmpty() && isLowercase(firstCodePoint(g));
}
bool isWhitespace(const QString &g)
{
    return !g.isEmpty() && isWhitespace(firstCodePoint(g));
}

bool allLetters(const QString &text)
{
    // Marks are code points of their own here: U+00E9 passes, but "e" with U+0301 fails because
    // U+0301 is no letter.
    const QList<uint> cps = text.toUcs4();
    return !cps.isEmpty()
        && std::all_of(cps.begin(), cps.end(), [](uint c) { return isLetter(char32_t(c)); });
}

QString trimmed(const QString &text, TrimSet set)
{
    const auto inSet = [set](char32_t c) {
        return set == TrimSet::whitespaceAndNewlines ? isWhitespace(c) || isNewline(c)
                                                     : isHorizontalWhitespace(c);
    };
    // The two ends move inward until they meet a character outside the set. For tab, "a", space
    // they stop at 1 and 2, and mid(1, 1) is "a"; for blank text they meet and the result is
    // empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    // Every character of both sets lies in the Basic Multilingual Plane.
    while (start < end && inSet(text.at(start).unicode()))
        ++start;
    while (end > start && inSet(text.at(end - 1).unicode()))
        --end;
    return text.mid(start, end - start);
}

bool isBlank(const QString &text)
{
    return trimmed(text).isEmpty();
}

QString upper(const QString &text)
{
    if (text.isEmpty())
        return text;
    icu::UnicodeString s = alias(text);
    // The root locale keeps language rules out, so "i" becomes "I" even on a Turkish system.
    s.toUpper(icu::Locale::getRoot());
    return toQString(s);
}

QString lower(const QString &text)
{
    if (text.isEmpty())
        return text;
    icu::UnicodeString s = alias(text);
    // ICU sees the whole string because lower-casing depends on context: a capital sigma at the
    // end of a word takes its final form.
    s.toLower(icu::Locale::getRoot());
    return toQString(s);
}

QString capitalizedFirst(const QString &text)
{
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    if (bounds.size() < 2)
        return text;
    // The rest is cut from the original text, so it does not matter that upper() can lengthen the
    // first grapheme, as in "ßa" to "SSa".
    return upper(text.left(bounds[1])) + text.mid(bounds[1]);
}

} // namespace Text
