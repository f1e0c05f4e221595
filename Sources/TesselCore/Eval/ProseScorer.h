#pragma once

#include "Segment.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Word error rate of prose, after reducing both texts to plain lower-case words with spoken
// numbers written as digits.
namespace ProseScorer {

// The text segments joined with single spaces; math segments are left out.
QString prose(const Segments &segments);
QStringList words(const QString &text);
// Word-level Levenshtein distance.
qint64 editDistance(const QStringList &a, const QStringList &b);
double wordErrorRate(const QString &reference, const QString &hypothesis);

} // namespace ProseScorer

// Spoken number words to digits: "twenty one" → 21, "three point one four" → 3.14. Consecutive
// words add up; values saturate at the signed 64-bit limit instead of overflowing.
namespace NumberWords {

QStringList normalize(const QStringList &words);

} // namespace NumberWords
