#pragma once

// The one thread the stores write on away from the main thread, one write at a time and in the
// order they were given, so that a slow or full disk never holds the main loop and a later write
// never overtakes an earlier one.

class QThreadPool;

namespace StoresWorker {

QThreadPool &pool();

} // namespace StoresWorker
