/*
 * Asks for one thread, so queued writes run in turn.
 */
#include "StoresWorker.h"

#include "Support/AsyncPool.h"

namespace StoresWorker {

QThreadPool &pool()
{
    return Async::pool(QStringLiteral("stores"), 1);
}

} // namespace StoresWorker
