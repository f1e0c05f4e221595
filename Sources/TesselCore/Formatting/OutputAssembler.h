#pragma once

#include "DelimiterStyle.h"
#include "DictationMode.h"
#include "Formatting/Delimiters.h"
#include "Segment.h"
#include "Support/CharacterSet.h"

#include <QString>
#include <QStringList>

// Turns result segments into the one text that is inserted: mathematics between the
// destination's delimiters, prose pieces joined with spacing that respects punctuation and line
// breaks. Pure and thread-safe.
namespace OutputAssembler {

// The whole result as one LaTeX formula; prose becomes \text{…} groups (unescaped).
QString equationLatex(const Segments &segments);

QString assemble(const Segments &segments, DictationMode mode, const Delimiters &delimiters);
QString assemble(const Segments &segments, DictationMode mode, DelimiterStyle style);

// Already formatted pieces joined by the spacing rules; pieces of only line feeds are kept.
QString join(const QStringList &pieces);

// The trimmed formula between the display or the inline delimiters.
QString wrap(const QString &latex, bool display, const Delimiters &delimiters);
QString wrap(const QString &latex, bool display, DelimiterStyle style);

// Characters that never get a joining space in front of them / after them.
const CharacterSet &noSpaceBefore();
const CharacterSet &noSpaceAfter();

} // namespace OutputAssembler
