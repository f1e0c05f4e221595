#include "WhisperThreads.h"

#include <algorithm>
#include <sched.h>
#include <utility>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Whisper {

namespace {

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// About 50 µs of spinning: longer than the gaps between the parallel calls of a decoding step,
// far shorter than the pause between two transcriptions.
constexpr int spinRounds = 2000;

} // namespace

int WhisperThreads::availableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

WhisperThreads::WhisperThreads(int count)
{
    for (int i = 1; i < std::max(count, 1); ++i)
        workers.emplace_back([this] { workerLoop(); });
}

WhisperThreads::~WhisperThreads()
{
    stopping.store(true);
    epoch.fetch_add(1);
    epoch.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

float *WhisperThreads::scratch(size_t count)
{
    if (scratchBuffer.size() < count)
        scratchBuffer.resize(count);
    return scratchBuffer.data();
}

size_t WhisperThreads::rangeCount(size_t size, size_t grain) const
{
    // Two ranges per thread: threads that run ahead take over the work of one the system
    // has descheduled, instead of everyone waiting for it.
    const size_t most = workers.empty() ? 1 : size_t(count()) * 2;
    return std::clamp<size_t>(size / std::max<size_t>(grain, 1), 1, most);
}

void WhisperThreads::runTasks(size_t tasks, Task task)
{
    if (tasks == 0)
        return;
    if (workers.empty() || tasks == 1) {
        for (size_t i = 0; i < tasks; ++i)
            task.call(task.context, i);
        return;
    }
    if (libraryTeam)
        return runOnLibraryTeam(tasks, task);
    current.store(&task, std::memory_order_relaxed);
    remaining.store(uint32_t(tasks), std::memory_order_relaxed);
    state.store(uint64_t(tasks) << 32, std::memory_order_release);
    epoch.fetch_add(1);
    if (sleepers.load() > 0)
        epoch.notify_all();
    work();
    for (int spins = 0; spins < spinRounds && remaining.load(std::memory_order_acquire) != 0;
         ++spins)
        pause();
    if (remaining.load(std::memory_order_acquire) != 0) {
        callerSleeping.store(true);
        for (uint32_t left = remaining.load(); left != 0; left = remaining.load())
            remaining.wait(left);
        callerSleeping.store(false);
    }
    rethrowFailure();
}

void WhisperThreads::runOnLibraryTeam(size_t tasks, Task task)
{
    std::atomic<size_t> next {0};
#pragma omp parallel num_threads(count())
    for (size_t i = next.fetch_add(1); i < tasks; i = next.fetch_add(1))
        call(task, i);
    rethrowFailure();
}

// An exception must not leave a worker or an OpenMP region (either ends the process): it is
// kept for the caller.
void WhisperThreads::call(const Task &task, size_t index)
{
    try {
        task.call(task.context, index);
    } catch (...) {
        const std::lock_guard hold(failureLock);
        if (!failure)
            failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
    }
}

void WhisperThreads::rethrowFailure()
{
    if (!failed.load(std::memory_order_relaxed))
        return;
    std::exception_ptr thrown;
    {
        const std::lock_guard hold(failureLock);
        thrown = std::exchange(failure, nullptr);
        failed.store(false, std::memory_order_relaxed);
    }
    std::rethrow_exception(thrown);
}

void WhisperThreads::work()
{
    uint64_t observed = state.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t next = uint32_t(observed);
        if (next >= uint32_t(observed >> 32))
            return;
        if (!state.compare_exchange_weak(observed, observed + 1, std::memory_order_acquire,
                                         std::memory_order_acquire))
            continue;
        // The claim holds the call open until this task is counted, so its task is still
        // the one published with this state.
        const Task *task = current.load(std::memory_order_relaxed);
        call(*task, next);
        if (remaining.fetch_sub(1) == 1 && callerSleeping.load())
            remaining.notify_all();
        observed = state.load(std::memory_order_acquire);
    }
}

void WhisperThreads::workerLoop()
{
    uint32_t seen = 0;
    for (;;) {
        for (int spins = 0; spins < spinRounds && epoch.load(std::memory_order_acquire) == seen;
             ++spins)
            pause();
        if (epoch.load() == seen) {
            sleepers.fetch_add(1);
            while (epoch.load() == seen)
                epoch.wait(seen);
            sleepers.fetch_sub(1);
        }
        if (stopping.load())
            return;
        seen = epoch.load(std::memory_order_acquire);
        work();
    }
}

} // namespace Whisper
