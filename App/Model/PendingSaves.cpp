#include "Model/PendingSaves.h"

#include "Store/SaveProblems.h"

PendingSaves::PendingSaves(std::shared_ptr<Clock> clock, std::vector<std::function<void()>> retries,
                           SaveProblems &problems, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_retries(std::move(retries)),
      m_problems(problems)
{
    // The stores report from any thread, hence queued.
    connect(&m_problems, &SaveProblems::problemFound, this, &PendingSaves::follow,
            Qt::QueuedConnection);
    connect(&m_problems, &SaveProblems::problemCleared, this, &PendingSaves::follow,
            Qt::QueuedConnection);
    follow();
}

PendingSaves::~PendingSaves() = default;

void PendingSaves::follow()
{
    if (!m_problems.problem()) {
        m_timer.reset();
        return;
    }
    if (!m_timer)
        m_timer = std::make_unique<RepeatingTimer>(m_clock, retrySeconds, [this] { retry(); });
}

void PendingSaves::retry()
{
    for (const auto &write : m_retries)
        write();
    follow();
}
