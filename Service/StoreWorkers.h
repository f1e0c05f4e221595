#pragma once

// The threads that run the service's database work, a fixed few, each with its own connection
// (a store is used from one thread). Work given under one key runs one piece at a time in the
// order given, on whichever thread is free; work of other keys runs beside it, so a slow call
// holds its own key's work and one thread, never the service's thread or another account.

#include "ServiceConfig.h"
#include "ServiceStore.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

class StoreWorkers
{
public:
    using Work = std::function<void(ServiceStore &)>;

    StoreWorkers() = default;
    ~StoreWorkers();
    StoreWorkers(const StoreWorkers &) = delete;
    StoreWorkers &operator=(const StoreWorkers &) = delete;

    // Starts `threads` threads and opens a connection on each (the schema is already up to
    // date); an error text when one cannot be opened.
    QString start(const ServiceConfig &config, int threads);
    // From any thread. Work under an empty key keeps no order with other work.
    void post(const QString &key, Work work);
    // Runs the work already given, then ends the threads. Later posts are dropped.
    void stop();

private:
    struct Task
    {
        QString key;
        Work work;
    };
    void serve(ServiceStore &store);
    // With the mutex held: the first task whose key is not being worked on, if any.
    std::deque<Task>::iterator next();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_pending;
    std::unordered_set<QString> m_busy;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
