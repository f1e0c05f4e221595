#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Whisper {

// A fixed set of worker threads that share the tasks of one call at a time. Workers spin
// briefly between calls, since a decoding step issues many short parallel calls in a row, then
// sleep, so an idle or oversubscribed machine loses no time to them.
class WhisperThreads
{
public:
    explicit WhisperThreads(int count);
    ~WhisperThreads();
    WhisperThreads(const WhisperThreads &) = delete;
    WhisperThreads &operator=(const WhisperThreads &) = delete;

    int count() const { return int(workers.size()) + 1; }

    // Calls body(i) for every i in [0, tasks) and returns when all calls are done.
    void run(size_t tasks, const std::function<void(size_t)> &body);

    // Splits [0, size) into contiguous ranges, two per thread, each at least `grain` long.
    void forRanges(size_t size, size_t grain,
                   const std::function<void(size_t begin, size_t end)> &body);

    // A buffer of at least `count` floats that the caller shares with the tasks of its calls;
    // kept, with its pages, from one call to the next (the pool runs one call at a time).
    float *scratch(size_t count);

private:
    void workerLoop();
    void work(uint32_t generation, const std::function<void(size_t)> *body, size_t tasks);

    std::vector<std::thread> workers;
    std::vector<float> scratchBuffer;
    std::mutex mutex;
    bool stopping = false;
    // Published under the mutex; `state` holds the generation (high half) and next task index.
    const std::function<void(size_t)> *job = nullptr;
    size_t jobTasks = 0;
    std::atomic<uint32_t> generation {0};
    std::atomic<uint64_t> state {0};
    std::atomic<uint32_t> remaining {0};
};

} // namespace Whisper
