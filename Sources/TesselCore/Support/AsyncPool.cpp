#include "AsyncPool.h"

#include <map>
#include <memory>
#include <mutex>

namespace Async {

QThreadPool &pool(const QString &name, int maxThreads)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<QThreadPool>> pools;
    std::lock_guard lock(mutex);
    auto &found = pools[name];
    if (!found) {
        found = std::make_unique<QThreadPool>();
        found->setObjectName(name);
    }
    if (maxThreads > 0)
        found->setMaxThreadCount(maxThreads);
    return *found;
}

} // namespace Async
