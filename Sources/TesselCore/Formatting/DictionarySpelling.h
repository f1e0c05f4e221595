#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Snaps near misses of the user's dictionary words back to the user's spelling
// («met okafur today» → «met Okafor today»). Pure and thread-safe.
namespace DictionarySpelling {

// The transcript with near misses replaced by the entries. Entries of five letters or fewer are
// never applied; longer entries go first.
QString apply(const QString &text, const QStringList &words);

// The steps of `apply`, one entry at a time.

// The text lower-cased, keeping only letters and numbers.
QString letters(const QString &text);

struct WordRange
{
    qsizetype start = 0; // QString indices
    qsizetype end = 0;
    bool operator==(const WordRange &) const = default;
};
// Maximal runs of letters, numbers, straight apostrophes and hyphen-minus.
QList<WordRange> wordRanges(const QString &text);

// Levenshtein distance over user-perceived characters, compared by canonical equivalence.
qsizetype distance(const QString &a, const QString &b);

} // namespace DictionarySpelling
