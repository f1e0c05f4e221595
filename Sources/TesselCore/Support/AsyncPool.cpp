#include "AsyncPool.h"

#include <QCoreApplication>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Async {

namespace {

struct Pools
{
    std::mutex mutex;
    std::map<QString, std::unique_ptr<QThreadPool>> byName;
    bool finishRegistered = false;
};

Pools &pools()
{
    static Pools shared;
    return shared;
}

// Work still running when the application object goes ends before the process destroys its
// statics. Left to the pools' own destructors, it would run on while the statics made after
// the pools (those the work itself made first among them) are destroyed under it.
void finishPoolWork()
{
    std::vector<QThreadPool *> running;
    {
        Pools &all = pools();
        std::lock_guard lock(all.mutex);
        all.finishRegistered = false;
        for (const auto &[name, pool] : all.byName)
            running.push_back(pool.get());
    }
    // Unlocked: the work may ask for a pool itself. Pools are never removed, so the pointers
    // stay valid.
    for (QThreadPool *pool : running)
        pool->waitForDone();
}

} // namespace

QThreadPool &pool(const QString &name, int maxThreads)
{
    Pools &all = pools();
    std::lock_guard lock(all.mutex);
    auto &found = all.byName[name];
    if (!found) {
        found = std::make_unique<QThreadPool>();
        found->setObjectName(name);
    }
    if (maxThreads > 0)
        found->setMaxThreadCount(maxThreads);
    if (!all.finishRegistered) {
        qAddPostRoutine(finishPoolWork);
        all.finishRegistered = true;
    }
    return *found;
}

} // namespace Async
