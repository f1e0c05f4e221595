#pragma once

// Tasks kept in a field (Job) and tasks started and forgotten (Async::detach).

#include "AsyncCancel.h"
#include "Logging.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace Async {

namespace detail {

// Awaits what `body` starts and ends every failure here, with a warning (a cancellation quietly):
// nothing escapes a forgotten task. The callable lives in this frame, so a lambda coroutine's
// captures outlive its suspensions.
template<typename F, typename... Args> QCoro::Task<> swallow(F body, Args... args)
{
    try {
        co_await std::invoke(body, args...);
    } catch (const Cancelled &) {
    } catch (...) {
        Logging::warnGivenUp(lcSupport(), "A background task failed");
    }
}

} // namespace detail

// Starts `body()` (a callable returning a QCoro::Task) and forgets it: its frame frees itself
// when it ends and a failure that escapes it is dropped, never terminating the process.
template<typename F> void detach(F body)
{
    detail::swallow(std::move(body));
}

// The same for a task that is already running.
template<typename T> void detach(QCoro::Task<T> &&task)
{
    detail::swallow([task = std::move(task)]() mutable -> QCoro::Task<T> & { return task; });
}

} // namespace Async

// A cancellable task kept in a field: it owns the CancelSource of the task it runs, cancels it
// on request, and lets others wait until the task has really ended.
class Job
{
public:
    Job() = default;
    // A job that goes away cancels its task: whatever the task re-checks after its next wait
    // then ends it before it touches an owner that is gone.
    ~Job() { cancel(); }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    // Starts `body(token)` (a callable returning a QCoro::Task) with a fresh token. A task
    // started earlier is not cancelled: it runs on, no longer held by this job. The body runs
    // until its first suspension before start returns. Failures that escape it are dropped.
    template<typename F> void start(F body);

    // Cancels the current task (it ends at its next check); the job still holds it until it
    // has ended, so `finished` waits for the real end.
    void cancel() noexcept;
    // The current task has been started and has not ended.
    bool isRunning() const;
    // Cancelled since it started (or nothing was started).
    bool isCancelled() const;
    // Ends when the current task has ended (at once when there is none). Never fails.
    QCoro::Task<> finished() const;
    // Forgets the current task without cancelling it.
    void release() { m_state.reset(); }

private:
    struct State
    {
        CancelSource source;
        QCoro::Task<> task;
    };
    std::shared_ptr<State> m_state;
};

template<typename F> void Job::start(F body)
{
    auto state = std::make_shared<State>();
    m_state = state;
    state->task = Async::detail::swallow(std::move(body), state->source.token());
}
