#pragma once

// Helpers for tests of coroutines: watch a task from outside, spin the real event loop until a
// condition holds, and count the live frames of test coroutines to catch leaks.

#include "Support/Async.h"
#include "Support/Error.h"

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace AsyncTesting {

template<typename T> struct Outcome
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    bool ended = false;
    std::optional<Value> value;
    std::exception_ptr failure;

    bool succeeded() const { return ended && !failure; }
    // True when the task failed with an exception of type E.
    template<typename E> bool failedWith() const
    {
        if (!failure)
            return false;
        try {
            std::rethrow_exception(failure);
        } catch (const E &) {
            return true;
        } catch (...) {
            return false;
        }
    }
    // The failure's description (TesselError) or what() text; empty when it did not fail.
    QString failureText() const;
};

namespace detail {
template<typename T> QCoro::Task<> watch(std::shared_ptr<Outcome<T>> outcome, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->ended = true;
}
} // namespace detail

// Records how `task` ends (it has already started: QCoro tasks start at once).
template<typename T> std::shared_ptr<Outcome<T>> observe(QCoro::Task<T> &&task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    detail::watch(outcome, std::move(task));
    return outcome;
}

template<typename T> QString Outcome<T>::failureText() const
{
    return errorDescription(failure);
}

// Runs the real event loop until `condition` holds or `timeoutMs` passed; gives the condition.
bool runUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
// The same for work whose time grows with the machine's load (large answers, long streams): gives
// up only once `progress` (a count that grows while the work moves, e.g. bytes delivered) has not
// changed for `idleMs`.
bool runWhileProgressing(const std::function<bool()> &condition,
                         const std::function<qint64()> &progress, int idleMs = 5000);

// Counts live instances: put one in a coroutine frame and check the count returns to zero.
class FrameProbe
{
public:
    FrameProbe() { ++s_live; }
    FrameProbe(const FrameProbe &) { ++s_live; }
    ~FrameProbe() { --s_live; }
    static int live() { return s_live; }

private:
    static inline std::atomic<int> s_live {0};
};

} // namespace AsyncTesting
