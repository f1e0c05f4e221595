#include "WhisperThreads.h"

#include <algorithm>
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

constexpr int spinRounds = 2000;

} // namespace

WhisperThreads::WhisperThreads(int count)
{
    for (int i = 1; i < std::max(count, 1); ++i)
        workers.emplace_back([this] { workerLoop(); });
}

WhisperThreads::~WhisperThreads()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        generation.fetch_add(1);
    }
    generation.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

float *WhisperThreads::scratch(size_t count)
{
    if (scratchBuffer.size() < count)
        scratchBuffer.resize(count);
    return scratchBuffer.data();
}

void WhisperThreads::run(size_t tasks, const std::function<void(size_t)> &body)
{
    if (tasks == 0)
        return;
    if (workers.empty() || tasks == 1) {
        for (size_t i = 0; i < tasks; ++i)
            body(i);
        return;
    }
    uint32_t current;
    {
        std::lock_guard lock(mutex);
        current = generation.load() + 1;
        job = &body;
        jobTasks = tasks;
        remaining.store(uint32_t(tasks));
        state.store(uint64_t(current) << 32);
        generation.store(current);
    }
    generation.notify_all();
    work(current, &body, tasks);
    for (int spins = 0; spins < spinRounds && remaining.load() != 0; ++spins)
        pause();
    for (uint32_t left = remaining.load(); left != 0; left = remaining.load())
        remaining.wait(left);
}

void WhisperThreads::work(uint32_t current, const std::function<void(size_t)> *body, size_t tasks)
{
    uint64_t observed = state.load();
    // A task is claimed only while the state still belongs to this generation, so a late
    // worker never runs the body of a call that has already returned.
    while (uint32_t(observed >> 32) == current && (observed & 0xffffffffu) < tasks) {
        if (state.compare_exchange_weak(observed, observed + 1)) {
            (*body)(size_t(observed & 0xffffffffu));
            if (remaining.fetch_sub(1) == 1)
                remaining.notify_all();
            observed = state.load();
        }
    }
}

void WhisperThreads::forRanges(size_t size, size_t grain,
                               const std::function<void(size_t, size_t)> &body)
{
    if (size == 0)
        return;
    // Two ranges per thread: threads that run ahead take over the work of one the system
    // has descheduled, instead of everyone waiting for it.
    const size_t most = workers.empty() ? 1 : size_t(count()) * 2;
    const size_t parts = std::clamp<size_t>(size / std::max<size_t>(grain, 1), 1, most);
    run(parts, [&](size_t part) { body(size * part / parts, size * (part + 1) / parts); });
}

void WhisperThreads::workerLoop()
{
    uint32_t seen = 0;
    for (;;) {
        for (int spins = 0; spins < spinRounds && generation.load() == seen; ++spins)
            pause();
        while (generation.load() == seen)
            generation.wait(seen);
        const std::function<void(size_t)> *body;
        size_t tasks;
        uint32_t current;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            current = generation.load();
            body = job;
            tasks = jobTasks;
        }
        seen = current;
        work(current, body, tasks);
    }
}

} // namespace Whisper
