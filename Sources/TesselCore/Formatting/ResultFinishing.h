#pragma once

#include "FormatResult.h"
#include "Formatting/FormatRequest.h"
#include "Segment.h"

#include <QSet>
#include <QString>

// Finishes the segments of a usable model answer into a result: split integrals joined,
// punctuation moved out of formulas, spoken operator words and articles dropped before the
// formula that says the same, the sentence ended, spoken addresses written out. Pure; the
// formatter exposes the steps as its own operations.
namespace ResultFinishing {

Segments joiningSplitIntegrals(const Segments &segments);
Segments movingPunctuationOutOfMath(const Segments &segments);
Segments droppingSpokenOperatorWords(const Segments &segments);
Segments droppingArticleBeforeOperators(const Segments &segments);
Segments endingSentence(const Segments &segments);

// Words after which a sentence does not end («is», «of», «because», …).
const QSet<QString> &continuingWords();

// The result's text, spans, math flag, segments and resolved mode; the other fields keep their
// defaults for the formatter to fill in.
FormatResult finished(const Segments &segments, const FormatRequest &request);

} // namespace ResultFinishing
