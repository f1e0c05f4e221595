#pragma once

#include <QString>

namespace HeavyFormula {

// A matrix of `rows` × 30 indexed entries; 30 rows are about 10 kB of LaTeX: long enough to
// draw that a render of it is still running a while after it starts.
QString matrix(int rows = 30);

} // namespace HeavyFormula
