#pragma once

// Blocking work on named thread pools, awaited from a coroutine that resumes on its own thread
// (the main thread for the main thread's coroutines).

#include "AsyncWait.h"

#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>

namespace Async {

// The pool of this name, made on first use and kept for the process's life. `maxThreads`
// (when positive) sets its size; a pool of one thread runs its work one item at a time.
QThreadPool &pool(const QString &name, int maxThreads = 0);

// A callable Async::run may be given as it stands: a named one, or a temporary whose
// destruction does nothing. GCC 12 duplicates a closure or aggregate temporary that stands in a
// co_await expression and destroys both copies, so an owning temporary would release what it
// captured twice. Name such a callable first:
//     const auto tidy = [text] { return tidyUp(text); };
//     co_await Async::run(pool, tidy, token);
template<typename F>
concept PoolWork = std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<F>;

// Runs a copy of `work` on `pool` and awaits its result. `work` takes no argument or the token
// (to stop early on its own); a failure it throws comes back here unchanged. Cancelling the
// token ends the wait at once with Cancelled; work that has started runs to its end in the
// background, so it must own (capture by value) everything it touches. Not a coroutine itself:
// the copy is in the pool's task before the caller first suspends.
template<typename F>
requires PoolWork<F>
auto run(QThreadPool &pool, F &&work, const CancelToken &token = {})
{
    using Work = std::decay_t<F>;
    using Result
        = std::conditional_t<std::is_invocable_v<Work &, CancelToken>,
                             std::invoke_result<Work &, CancelToken>, std::invoke_result<Work &>>;
    using T = typename Result::type;
    if (token.isCancelled())
        return wait(QFuture<T>(), token);
    QFuture<T> future = QtConcurrent::run(&pool, [work = Work(work), token]() mutable {
        if constexpr (std::is_invocable_v<Work &, CancelToken>)
            return work(token);
        else
            return work();
    });
    return wait(std::move(future), token);
}

} // namespace Async
