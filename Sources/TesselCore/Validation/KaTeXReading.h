#pragma once

// KaTeX work for views, away from the main thread: a heavy formula takes the engine for a while,
// and the main loop (windows, bar, talk key) must keep turning meanwhile. The engine runs one
// call at a time, so one worker serves every view; callers await the result.

#include "Support/AsyncPool.h"

namespace KaTeXReading {

// The one worker that views' KaTeX readings run on.
inline QThreadPool &pool()
{
    return Async::pool(QStringLiteral("katex-views"), 1);
}

// Runs `work` (which calls the shared engine) on that worker and awaits its result.
template<typename F>
requires Async::PoolWork<F>
auto run(F &&work, const CancelToken &token = {})
{
    return Async::run(pool(), std::forward<F>(work), token);
}

} // namespace KaTeXReading
