#pragma once

#include <QString>

// Numbers for the harness's reports, written without the process locale (Qt sets the C locale
// from the environment): printf's "%.Nf", and a fraction as a percentage with "%.1f%%".
namespace EvalFormat {

QString fixed(double value, int decimals);
// "%W.Nf": right-aligned in `width` characters.
QString fixed(double value, int decimals, int width);
QString percent(double fraction); // 0.9333 → "93.3%"

} // namespace EvalFormat
