#pragma once

// Unicode text helpers over QString (UTF-16): user-perceived characters (extended grapheme
// clusters), canonical equivalence, the trimming sets, full case mapping and the character
// properties the rules use. All functions are pure and thread-safe.

#include <QString>
#include <QStringList>

namespace Text {

enum class TrimSet {
    whitespaceAndNewlines, // Unicode white space (Z*), U+0009–U+000D and U+0085
    horizontalWhitespace, // space separators (Zs) and tab
};

// Grapheme clusters.
qsizetype graphemeCount(const QString &text);
QStringList graphemes(const QString &text);
// QString index where each grapheme starts, plus text.size() at the end.
QList<qsizetype> graphemeBoundaries(const QString &text);
// The first and the last grapheme, without segmenting the whole text; empty for an empty text.
QString firstGrapheme(const QString &text);
QString lastGrapheme(const QString &text);

// Canonical equivalence (NFD comparison).
bool canonicallyEqual(const QString &a, const QString &b);

QString trimmed(const QString &text, TrimSet set = TrimSet::whitespaceAndNewlines);
bool isBlank(const QString &text); // empty after trimming white space and line breaks

// Full Unicode case mappings (ß → SS), locale independent.
QString upper(const QString &text);
QString lower(const QString &text);
QString capitalizedFirst(const QString &text); // first grapheme upper-cased, rest unchanged

// Code-point properties.
bool isWhitespace(char32_t c); // Z* plus U+0009–U+000D and U+0085
bool isHorizontalWhitespace(char32_t c);
bool isNewline(char32_t c); // U+000A–U+000D, U+0085, U+2028, U+2029
bool isLetter(char32_t c); // L*
bool isNumber(char32_t c); // N*
bool isUppercase(char32_t c);
bool isLowercase(char32_t c);
bool isPunctuation(char32_t c); // P*
bool isAlphanumeric(char32_t c); // L*, M* or N*

// Character-level (grapheme) forms: true when the first code point of the grapheme has it.
bool isLetter(const QString &grapheme);
bool isNumber(const QString &grapheme);
bool isUppercase(const QString &grapheme);
bool isLowercase(const QString &grapheme);
bool isWhitespace(const QString &grapheme);

// Every code point of the text has the property (false for an empty text).
bool allLetters(const QString &text);

QList<char32_t> codePoints(const QString &text);
char32_t firstCodePoint(const QString &text); // 0 for an empty text

} // namespace Text
