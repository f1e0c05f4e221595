#pragma once

// The line under the setup window's practice box: it says what actually arrived in the box
// (readable math, LaTeX, or words alone) and, when words alone arrived while nothing formats
// dictations, that the next page (the math page) tells how to turn math formatting on.

#include <QString>

namespace PracticeLine {

enum class Arrived { readableMath, latex, words };
// What kind of text `practice` holds.
Arrived classify(const QString &practice);
// Whether `practice` holds something said: a letter, a digit or a maths sign; punctuation,
// spaces and line breaks alone are no dictation.
bool hasWords(const QString &practice);
// Words alone while nothing formats dictations.
inline const QString notFormattedText
    = QStringLiteral("Your words arrived as you said them: nothing formats math yet. The next "
                     "page shows how to turn it on.");

// The line for it; `formattingOff` when no language model formats dictations.
QString text(const QString &practice, bool formattingOff);

} // namespace PracticeLine
