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

// Runs `work` on `pool` and awaits its result. `work` takes no argument or the token (to stop
// early on its own); a failure it throws comes back here unchanged. Cancelling the token ends
// the wait at once with Cancelled; work that has started runs to its end in the background, so
// it must own (capture by value) everything it touches.
template<typename F> auto run(QThreadPool &pool, F work, CancelToken token = {})
{
    using Result = std::conditional_t<std::is_invocable_v<F, CancelToken>,
                                      std::invoke_result<F, CancelToken>, std::invoke_result<F>>;
    using T = typename Result::type;
    return [](QThreadPool &pool, F work, CancelToken token) -> QCoro::Task<T> {
        token.check();
        QFuture<T> future = QtConcurrent::run(&pool, [work = std::move(work), token]() mutable {
            if constexpr (std::is_invocable_v<F, CancelToken>)
                return work(token);
            else
                return work();
        });
        co_return co_await wait(std::move(future), token);
    }(pool, std::move(work), std::move(token));
}

} // namespace Async
