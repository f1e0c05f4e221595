#pragma once

#include "Support/Async.h"

#include <QList>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// An asynchronous map with at most a given number of transforms in flight, results in input
// order. Every coroutine involved runs on the calling thread.
namespace Bounded {

namespace detail {

template<typename> struct TaskValue;
template<typename R> struct TaskValue<QCoro::Task<R>>
{
    using type = R;
};

template<typename R> struct State
{
    std::deque<std::pair<qint64, std::variant<std::exception_ptr, R>>> finished;
    qint64 running = 0;
    std::coroutine_handle<> waiter;
};

// Suspends the caller until a child has finished (or none is left).
template<typename R> struct NextCompletion
{
    State<R> &state;
    bool await_ready() const { return !state.finished.empty() || state.running == 0; }
    void await_suspend(std::coroutine_handle<> handle) { state.waiter = handle; }
    void await_resume() const { }
};

template<typename R, typename F, typename T>
QCoro::Task<> child(std::shared_ptr<State<R>> state, F transform, T item, qint64 index,
                    CancelToken token)
{
    std::variant<std::exception_ptr, R> outcome;
    try {
        outcome.template emplace<1>(co_await transform(std::move(item), token));
    } catch (...) {
        outcome.template emplace<0>(std::current_exception());
    }
    state->finished.emplace_back(index, std::move(outcome));
    --state->running;
    if (auto waiter = std::exchange(state->waiter, {}))
        waiter.resume();
}

} // namespace detail

// `transform(item, token)` returns a QCoro::Task of the result and may fail. At most
// max(1, concurrency) run at once, started in input order. The first failure to finish cancels
// the token of the others, waits until they have all ended and is rethrown; nothing partial is
// returned.
template<typename T, typename F,
         typename R = typename detail::TaskValue<std::invoke_result_t<F, T, CancelToken>>::type>
QCoro::Task<QList<R>> map(QList<T> items, qint64 concurrency, F transform, CancelToken cancel = {})
{
    auto state = std::make_shared<detail::State<R>>();
    std::vector<std::optional<R>> filled(items.size());
    CancelSource children(cancel);
    qint64 next = 0;
    const auto launch = [&] {
        if (next >= items.size())
            return;
        ++state->running;
        const qint64 index = next++;
        Async::detach(
            detail::child<R, F, T>(state, transform, items[index], index, children.token()));
    };
    for (qint64 k = 0; k < std::max<qint64>(1, concurrency); ++k)
        launch();

    std::exception_ptr failure;
    while (!state->finished.empty() || state->running > 0) {
        if (state->finished.empty())
            co_await detail::NextCompletion<R> {*state};
        if (state->finished.empty())
            continue;
        auto [index, outcome] = std::move(state->finished.front());
        state->finished.pop_front();
        if (failure)
            continue; // draining after the first failure
        if (outcome.index() == 0) {
            failure = std::get<0>(outcome);
            children.cancel();
            continue;
        }
        filled[index] = std::move(std::get<1>(outcome));
        launch();
    }
    if (failure)
        std::rethrow_exception(failure);
    QList<R> results;
    results.reserve(items.size());
    for (auto &value : filled)
        results.append(std::move(*value));
    co_return results;
}

} // namespace Bounded
