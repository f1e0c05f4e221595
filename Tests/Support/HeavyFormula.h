#pragma once

#include <QString>

namespace HeavyFormula {

// A 30 × 30 matrix of indexed entries, about 10 kB of LaTeX: long enough to draw that a render
// of it is still running a while after it starts.
QString matrix();

} // namespace HeavyFormula
