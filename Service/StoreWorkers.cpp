/*
 * Runs queued tasks on threads that each open and keep their own store. post() appends to
 * m_pending, and serve() takes the first task next() allows, marks its key in m_busy and works
 * with the mutex released. m_mutex guards the queue, the busy keys and the stopping flag.
 */
#include "StoreWorkers.h"

#include <future>

StoreWorkers::~StoreWorkers()
{
    stop();
}

QString StoreWorkers::start(const ServiceConfig &config, int threads)
{
    std::vector<std::future<QString>> opened;
    for (int i = 0; i < threads; ++i) {
        std::promise<QString> result;
        opened.push_back(result.get_future());
        m_threads.emplace_back([this, config, result = std::move(result)]() mutable {
            // Made and opened on the thread that uses it, since a Qt database connection belongs
            // to the thread that created it.
            ServiceStore store(config);
            const QString error = store.open();
            result.set_value(error);
            if (error.isEmpty())
                serve(store);
        });
    }
    QString problem;
    for (auto &result : opened)
        if (QString error = result.get(); problem.isEmpty())
            problem = std::move(error);
    if (!problem.isEmpty())
        stop();
    return problem;
}

void StoreWorkers::post(const QString &key, Work work)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_pending.push_back({key, std::move(work)});
    }
    m_wake.notify_one();
}

std::deque<StoreWorkers::Task>::iterator StoreWorkers::next()
{
    // A key's later tasks are passed over with its first, so they keep their order.
    return std::find_if(m_pending.begin(), m_pending.end(), [this](const Task &task) {
        return task.key.isEmpty() || !m_busy.contains(task.key);
    });
}

void StoreWorkers::serve(ServiceStore &store)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto found = m_pending.end();
        // found stays valid after the wait because the lock is held until the task is erased. When
        // stopping, a thread leaves only once the queue is empty.
        m_wake.wait(lock, [&] {
            found = next();
            return found != m_pending.end() || (m_stopping && m_pending.empty());
        });
        if (found == m_pending.end())
            return;
        Task task = std::move(*found);
        m_pending.erase(found);
        if (!task.key.isEmpty())
            m_busy.insert(task.key);
        lock.unlock();
        task.work(store);
        task.work = nullptr; // what it holds goes before the next task
        lock.lock();
        if (!task.key.isEmpty()) {
            m_busy.erase(task.key);
            // The key's next task may wait for a thread that went to sleep meanwhile.
            m_wake.notify_all();
        }
    }
}

void StoreWorkers::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Not to be called from a task, whose thread would then join itself. A second call finds no
    // threads to join.
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_threads.clear();
}
