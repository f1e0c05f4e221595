#pragma once

#include "DictationMode.h"
#include "Segment.h"
#include "Validation/LatexValidator.h"

#include <QString>
#include <optional>

// Turns a model answer into validated segments, or into a problem text that the formatter quotes
// back to the model in its one repair request. Repairs the common damage in a model's LaTeX on
// the way. The formatter exposes these as its own operations.
namespace AnswerInterpretation {

struct Interpretation
{
    Segments segments;
    std::optional<QString> problem; // none when the segments can be used

    bool operator==(const Interpretation &) const = default;
};

// Never fails: every defect of the answer becomes the problem text.
Interpretation interpret(const QString &answer, DictationMode mode,
                         const LatexValidator &validator);

// Repaired LaTeX in math segments; prose split at dollar signs, with at most two line feeds
// kept on either side; empty segments dropped.
Segments normalize(const Segments &segments);

// Control characters that an unescaped backslash became in JSON («\f» + «rac») turned back
// into the escape when a letter follows.
QString restoreEscapes(const QString &latex);
// «\\frac» → «\frac», except inside environments, where «\\» breaks rows.
QString collapseDoubledBackslashes(const QString &latex);
// One pair of «$$», «\[», «\(» or «$» delimiters around the whole formula removed.
QString stripDelimiters(const QString &latex);

// At least one math segment, and every text segment only punctuation and spaces.
bool isOnlyMath(const Segments &segments);
// Some non-blank text or some non-empty math: something to insert.
bool hasContent(const Segments &segments);

namespace Problem {
inline const QString notJSON
    = QStringLiteral("The answer was not valid JSON in the required shape.");
inline const QString noEquation
    = QStringLiteral("Equation mode needs one math segment, and none was returned.");
// An answer with nothing to insert for a transcript that had words: using it would replace the
// user's dictation by an empty insertion.
inline const QString noContent
    = QStringLiteral("The answer held no text and no math, but the transcript was not empty.");
QString katex(const QString &latex, const QString &message);
QString dollarInText(const QString &text);
} // namespace Problem

// Whether a problem text of `interpret` says a formula failed KaTeX.
bool isLatexProblem(const QString &problem);
// Whether a text is a problem of `interpret` at all, rather than some other failure's words.
bool isAnswerProblem(const QString &problem);

} // namespace AnswerInterpretation
