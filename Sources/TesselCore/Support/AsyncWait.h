#pragma once

// Cancellable awaitables: a sleep on a Clock, a QFuture, a QNetworkReply. Each throws Cancelled
// when its token is cancelled before or while it waits, and always resumes the awaiting
// coroutine on the thread where it started to wait (the main thread for the main thread's
// coroutines), never inside the call that cancels.

#include "AsyncCancel.h"
#include "AsyncClock.h"

#include <QException>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QThread>
#include <coroutine>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

class QNetworkReply;

namespace Async {

namespace detail {

// Resumes one suspended coroutine exactly once, on the thread where it suspended, whichever
// comes first: its completion (`wake`) or the cancellation of a token it watches.
class Wakeup : public std::enable_shared_from_this<Wakeup>
{
public:
    // Call on the thread where `handle` suspends.
    static std::shared_ptr<Wakeup> make(std::coroutine_handle<> handle);
    ~Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    // From any thread: resumes at once when called on the coroutine's thread, else posts there.
    void wake();
    // On cancellation: runs `onCancel` (for instance an abort) on the coroutine's thread, then
    // resumes the coroutine with `cancelled()` true.
    void watch(const CancelToken &token, std::function<void()> onCancel = {});
    bool cancelled() const { return m_cancelled; }

    // Objects kept until the coroutine has resumed (timers, watchers).
    void keep(std::shared_ptr<void> attachment) { m_kept.push_back(std::move(attachment)); }
    // A QObject deleted later, on its own thread, once the coroutine has resumed.
    void keepObject(QObject *object);

private:
    struct Relay;
    explicit Wakeup(std::coroutine_handle<> handle);
    void resumeHere();
    void post(std::function<void(Wakeup &)> action);

    std::coroutine_handle<> m_handle;
    QThread *m_thread;
    bool m_resumed = false;
    bool m_cancelled = false;
    std::shared_ptr<Relay> m_relay;
    CancelRegistration m_registration;
    std::vector<std::shared_ptr<void>> m_kept;
};

QCoro::Task<> waitForReply(QNetworkReply *reply, CancelToken token);

// The result of a finished future: its value, its failure rethrown, or Cancelled when it was
// cancelled without a failure.
template<typename T> T takeResult(QFuture<T> &future)
{
    // A failure of the work also marks the future cancelled, so look for the failure first.
    // QtConcurrent wraps it as QUnhandledException: give the original back.
    try {
        future.waitForFinished();
    } catch (const QUnhandledException &failure) {
        if (failure.exception())
            std::rethrow_exception(failure.exception());
        throw;
    }
    if (future.isCanceled())
        throw Cancelled();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

template<typename T> class FutureAwaiter
{
public:
    FutureAwaiter(QFuture<T> future, CancelToken token)
        : m_future(std::move(future)), m_token(std::move(token))
    { }
    bool await_ready() const { return m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_wakeup = Wakeup::make(handle);
        auto *watcher = new QFutureWatcher<T>;
        m_wakeup->keepObject(watcher);
        const auto wake = [wakeup = std::weak_ptr(m_wakeup)] {
            if (auto alive = wakeup.lock())
                alive->wake();
        };
        QObject::connect(watcher, &QFutureWatcherBase::finished, wake);
        watcher->setFuture(m_future);
        m_wakeup->watch(m_token, [future = m_future]() mutable { future.cancel(); });
    }
    void await_resume() { m_wakeup.reset(); }

private:
    QFuture<T> m_future;
    CancelToken m_token;
    std::shared_ptr<Wakeup> m_wakeup;
};

class SleepAwaiter
{
public:
    SleepAwaiter(double seconds, CancelToken token, std::shared_ptr<Clock> clock)
        : m_seconds(seconds), m_token(std::move(token)), m_clock(std::move(clock))
    { }
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() { m_wakeup.reset(); }

private:
    double m_seconds;
    CancelToken m_token;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Wakeup> m_wakeup;
};

} // namespace detail

// Waits `seconds` on `clock`. A wait of zero, a negative or a not-a-number wait does not
// suspend; an infinite one lasts until cancelled.
QCoro::Task<> sleep(double seconds, CancelToken token = {},
                    std::shared_ptr<Clock> clock = Clock::real());

// Waits for `future` and gives its result (or rethrows its failure). Cancelling the token
// cancels the future and throws Cancelled at once; work already running on a pool is not
// interrupted (it may check a token of its own). A future cancelled by others throws Cancelled
// once it has finished.
template<typename T> QCoro::Task<T> wait(QFuture<T> future, CancelToken token = {})
{
    if (token.isCancelled()) {
        future.cancel();
        throw Cancelled();
    }
    co_await detail::FutureAwaiter<T>(future, token);
    token.check();
    co_return detail::takeResult(future);
}

// Owns a QObject (a QNetworkReply above all) and deletes it later, on its own thread, so that it
// may be dropped even inside one of its own signals.
struct DeleteLater
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
template<typename T> using LaterPtr = std::unique_ptr<T, DeleteLater>;

// Waits until `reply` has finished (successfully or not; the caller reads it). Cancelling the
// token aborts the reply and throws Cancelled. The caller keeps ownership of the reply.
inline QCoro::Task<> wait(QNetworkReply *reply, CancelToken token = {})
{
    return detail::waitForReply(reply, std::move(token));
}

} // namespace Async
