#pragma once

#include "Segment.h"

#include <QString>

// Cuts a text at unescaped dollar signs into text and math segments: «The area is $\pi r^2$.»
// gives the text «The area is », the math «\pi r^2» and the text «.».
namespace DollarSplitter {

// An escaped dollar («\$») stays in the text with its backslash; a dollar left open stays in
// the last text segment.
Segments split(const QString &text);

// A delimited formula inside a text: «$$…$$», «$…$», «\(…\)» or «\[…\]», tried in that order.
struct MathSpan
{
    qsizetype start = 0; // of the opening delimiter
    qsizetype end = 0; // after the closing delimiter
    QString latex; // between the delimiters

    bool operator==(const MathSpan &) const = default;
};
// The formulas of a text, left to right. As in `split`, an escaped dollar («\$») is prose: it
// neither opens nor closes a formula.
QList<MathSpan> mathSpans(const QString &text);

} // namespace DollarSplitter
