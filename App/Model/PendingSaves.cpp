#include "Model/PendingSaves.h"

#include "Store/SaveProblems.h"
#include "Store/StoresWorker.h"

#include <QtConcurrent/QtConcurrentRun>

PendingSaves::PendingSaves(std::shared_ptr<Clock> clock, Retries retries, SaveProblems &problems,
                           QObject *parent)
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

PendingSaves::~PendingSaves()
{
    m_running.waitForFinished();
}

QThreadPool &PendingSaves::storesWorker()
{
    return StoresWorker::pool();
}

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
    // A write still under way (a slow disk) is not asked again on top of itself.
    if (!m_retries.onWorker.empty() && m_running.isFinished())
        m_running = QtConcurrent::run(&storesWorker(), [writes = m_retries.onWorker] {
            for (const auto &write : writes)
                write();
        });
    for (const auto &write : m_retries.onMainThread)
        write();
    // The problem signals say when the worker's writes caught up.
    follow();
}
