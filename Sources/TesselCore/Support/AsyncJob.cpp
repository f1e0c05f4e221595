#include "AsyncJob.h"

void Job::cancel() noexcept
{
    if (m_state)
        m_state->source.cancel();
}

bool Job::isRunning() const
{
    return m_state && !m_state->task.isReady();
}

bool Job::isCancelled() const
{
    return !m_state || m_state->source.isCancelled();
}

QCoro::Task<> Job::finished() const
{
    // The frame keeps the state, so the job may start another task or go away meanwhile.
    const std::shared_ptr<State> state = m_state;
    if (state && !state->task.isReady())
        co_await state->task;
}
