#pragma once

// Runs an asynchronous operation against a time limit: whichever ends first decides, the other
// is cancelled, and the answer comes only once both have stopped.

#include "Support/Async.h"
#include "Support/Error.h"

#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace Deadline {

class Missed : public TesselError
{
public:
    QString description() const override;
};

namespace detail {

// A negative, infinite or not-a-number limit counts as 0; the rest is cut to whole nanoseconds.
double limitSeconds(double seconds);

template<typename T> class Race
{
public:
    explicit Race(const CancelToken &caller) : m_children(caller) { }

    CancelToken token() const { return m_children.token(); }

    // The first child to end decides; the other one is cancelled.
    void decide(std::variant<T, std::exception_ptr> outcome)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_outcome)
                return;
            m_outcome.emplace(std::move(outcome));
        }
        m_children.cancel();
    }

    void ended()
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (--m_running > 0)
                return;
            waiter = std::exchange(m_waiter, nullptr);
        }
        if (waiter)
            waiter.resume();
    }

    auto allEnded()
    {
        struct Awaiter
        {
            Race *race;
            bool await_ready() const
            {
                std::lock_guard lock(race->m_mutex);
                return race->m_running == 0;
            }
            bool await_suspend(std::coroutine_handle<> handle)
            {
                std::lock_guard lock(race->m_mutex);
                if (race->m_running == 0)
                    return false;
                race->m_waiter = handle;
                return true;
            }
            void await_resume() const { }
        };
        return Awaiter {this};
    }

    T result()
    {
        auto &outcome = *m_outcome;
        if (auto *failure = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*failure);
        return std::move(std::get<T>(outcome));
    }

private:
    CancelSource m_children;
    std::mutex m_mutex;
    int m_running = 2;
    std::coroutine_handle<> m_waiter;
    std::optional<std::variant<T, std::exception_ptr>> m_outcome;
};

template<typename T, typename F>
QCoro::Task<> runOperation(std::shared_ptr<Race<T>> race, F operation)
{
    try {
        if constexpr (std::is_same_v<T, std::monostate>) {
            co_await std::invoke(operation, race->token());
            race->decide(std::monostate {});
        } else {
            race->decide(co_await std::invoke(operation, race->token()));
        }
    } catch (...) {
        race->decide(std::current_exception());
    }
    race->ended();
}

template<typename T>
QCoro::Task<> runSleeper(std::shared_ptr<Race<T>> race, double seconds,
                         std::shared_ptr<Clock> clock)
{
    try {
        co_await Async::sleep(seconds, race->token(), clock);
        throw Missed();
    } catch (...) {
        race->decide(std::current_exception());
    }
    race->ended();
}

} // namespace detail

// Runs `operation(token)` (a callable returning a QCoro::Task<T>) against `seconds` on `clock`.
// Gives the operation's value, or fails with its error, with Missed when the limit ran out
// first, or with Cancelled when `token` was cancelled first. Cancelling `token` cancels both.
// An operation that ignores its token holds back even the Missed failure until it ends.
template<typename F>
auto within(double seconds, F operation, CancelToken token = {},
            std::shared_ptr<Clock> clock = Clock::real())
    -> QCoro::Task<typename std::invoke_result_t<F, CancelToken>::value_type>
{
    using T = typename std::invoke_result_t<F, CancelToken>::value_type;
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    const double limit = detail::limitSeconds(seconds);
    auto race = std::make_shared<detail::Race<Stored>>(token);
    detail::runOperation<Stored>(race, std::move(operation));
    detail::runSleeper<Stored>(race, limit, std::move(clock));
    co_await race->allEnded();
    if constexpr (std::is_void_v<T>)
        race->result();
    else
        co_return race->result();
}

} // namespace Deadline
