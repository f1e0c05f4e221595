/*
 * Lets coroutines wait on promises of their own until end clears a shared flag.
 */
#include "AsyncTurn.h"

#include "AsyncWait.h"

QCoro::Task<> AsyncTurn::take(CancelToken cancel)
{
    while (m_taken) {
        const auto turn = std::make_shared<QPromise<void>>();
        turn->start();
        m_waiting.push_back(turn);
        co_await Async::wait(turn->future(), cancel);
    }
    cancel.check();
    m_taken = true;
}

void AsyncTurn::end()
{
    m_taken = false;
    // Emptied first, so a waiter that queues again joins a fresh list.
    for (const std::shared_ptr<QPromise<void>> &turn : std::exchange(m_waiting, {}))
        turn->finish();
}
