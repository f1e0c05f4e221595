/*
 * Hands a single lane from caller to caller in order of arrival. take() awaits a TurnAwaiter,
 * which either claims an idle lane at once or queues a Waiter; the resulting Turn calls
 * State::release() when dropped, and that grants the lane to the next live waiter. The lane, its
 * turns and its awaiters share one State, whose mutex guards the busy flag and the queue.
 */
#include "RecognitionLane.h"

#include <coroutine>

namespace {

// Both flags change only under State::mutex, so a grant and a cancellation that meet are settled
// by whichever takes the lock first.
struct Waiter
{
    // Weak, so the queue keeps no wakeup alive; release() skips an entry whose wakeup is gone.
    std::weak_ptr<Async::detail::Wakeup> wakeup;
    bool granted = false;
    bool abandoned = false;
};

} // namespace

struct RecognitionLane::Turn::State
{
    mutable std::mutex mutex;
    bool busy = false;
    std::deque<std::shared_ptr<Waiter>> waiters;

    // Passes the lane to the next waiter still waiting, or frees it.
    void release()
    {
        std::shared_ptr<Async::detail::Wakeup> next;
        {
            std::lock_guard guard(mutex);
            while (!waiters.empty()) {
                const std::shared_ptr<Waiter> waiter = waiters.front();
                waiters.pop_front();
                if (waiter->abandoned)
                    continue;
                if (auto wakeup = waiter->wakeup.lock()) {
                    waiter->granted = true;
                    next = std::move(wakeup);
                    break;
                }
            }
            // On a hand-over busy stays true, so a newcomer cannot slip in before the waiter
            // resumes. With B and C queued and B abandoned, release() drops B, grants C and leaves
            // busy set.
            if (!next)
                busy = false;
        }
        // Outside the lock: waking may resume the waiter right here.
        if (next)
            next->wake();
    }
};

RecognitionLane::Turn &RecognitionLane::Turn::operator=(Turn &&other) noexcept
{
    if (this != &other) {
        if (m_state)
            m_state->release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

RecognitionLane::Turn::~Turn()
{
    if (m_state)
        m_state->release();
}

RecognitionLane::RecognitionLane() : m_state(std::make_shared<Turn::State>()) { }

int RecognitionLane::queued() const
{
    std::lock_guard guard(m_state->mutex);
    return int(m_state->waiters.size()) + (m_state->busy ? 1 : 0);
}

namespace {

class TurnAwaiter
{
public:
    using State = RecognitionLane::Turn::State;
    TurnAwaiter(std::shared_ptr<State> state, CancelToken token)
        : m_state(std::move(state)), m_token(std::move(token))
    { }
    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        std::lock_guard guard(m_state->mutex);
        if (!m_state->busy) {
            m_state->busy = true;
            // Returning false resumes the caller at once; m_wakeup stays null, which
            // await_resume() reads as success.
            return false;
        }
        m_wakeup = Async::detail::Wakeup::make(handle);
        m_waiter = std::make_shared<Waiter>();
        m_waiter->wakeup = m_wakeup;
        m_state->waiters.push_back(m_waiter);
        m_wakeup->watch(m_token);
        return true;
    }
    // True when the lane is ours.
    bool await_resume()
    {
        if (!m_wakeup)
            return true;
        const bool cancelled = m_wakeup->cancelled();
        m_wakeup.reset();
        if (!cancelled)
            return true;
        std::lock_guard guard(m_state->mutex);
        if (m_waiter->granted)
            return true; // granted just before the cancellation landed: give it back below
        // The entry stays queued until a release() pops and skips it.
        m_waiter->abandoned = true;
        return false;
    }

private:
    std::shared_ptr<State> m_state;
    CancelToken m_token;
    std::shared_ptr<Async::detail::Wakeup> m_wakeup;
    std::shared_ptr<Waiter> m_waiter;
};

} // namespace

QCoro::Task<RecognitionLane::Turn> RecognitionLane::take(CancelToken cancel)
{
    cancel.check();
    // This copy keeps the state alive while waiting, even if the lane object is destroyed.
    const std::shared_ptr<Turn::State> state = m_state;
    const bool held = co_await TurnAwaiter(state, cancel);
    if (!held)
        throw Cancelled();
    // Built before the check, so that a throw destroys it and passes the lane on.
    Turn turn(state);
    cancel.check(); // a cancelled holder gives the lane back at once
    co_return std::move(turn);
}
