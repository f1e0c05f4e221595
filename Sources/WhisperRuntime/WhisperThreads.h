#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace Whisper {

// A fixed set of worker threads that share the tasks of one call at a time. Workers spin
// briefly between calls, since a decoding step issues many short parallel calls in a row, then
// sleep, so an idle or oversubscribed machine loses no time to them. A call is published with
// a few atomic stores: no lock, no allocation and no system call while the workers are awake.
class WhisperThreads
{
public:
    explicit WhisperThreads(int count);
    ~WhisperThreads();
    WhisperThreads(const WhisperThreads &) = delete;
    WhisperThreads &operator=(const WhisperThreads &) = delete;

    int count() const { return int(workers.size()) + 1; }

    // The processors this thread may run on (its affinity, which container and task-set limits
    // narrow), at least 1: more workers than that would spin against each other.
    static int availableProcessors();

    // Calls body(i) for every i in [0, tasks) and returns when all calls are done. A body that
    // throws makes the call throw its exception once the other tasks are done (the first one
    // thrown, when several do).
    template<typename Body> void run(size_t tasks, Body &&body)
    {
        using Plain = std::remove_reference_t<Body>;
        runTasks(tasks,
                 {const_cast<void *>(static_cast<const void *>(&body)),
                  [](void *context, size_t task) { (*static_cast<Plain *>(context))(task); }});
    }

    // Splits [0, size) into contiguous ranges, two per thread, each at least `grain` long.
    template<typename Body> void forRanges(size_t size, size_t grain, Body &&body)
    {
        if (size == 0)
            return;
        const size_t parts = rangeCount(size, grain);
        run(parts, [&](size_t part) { body(size * part / parts, size * (part + 1) / parts); });
    }

    // Whether calls run on the OpenMP team of the calling thread (the one the product library
    // uses) instead of the pool's own workers, which then sleep. Set by WhisperGemm::SharedTeam.
    bool onLibraryTeam() const { return libraryTeam; }
    void setOnLibraryTeam(bool on) { libraryTeam = on; }

    // A buffer of at least `count` floats that the caller shares with the tasks of its calls;
    // kept, with its pages, from one call to the next (the pool runs one call at a time).
    float *scratch(size_t count);

private:
    struct Task
    {
        void *context;
        void (*call)(void *context, size_t task);
    };

    void runTasks(size_t tasks, Task task);
    void runOnLibraryTeam(size_t tasks, Task task);
    size_t rangeCount(size_t size, size_t grain) const;
    void workerLoop();
    void work();
    void call(const Task &task, size_t index);
    void rethrowFailure();

    std::vector<std::thread> workers;
    std::vector<float> scratchBuffer;
    bool libraryTeam = false;
    // The call being run: its task (on the caller's stack) and, in `state`, the number of tasks
    // (high half) and the next task to claim (low half). A task is claimed by a compare-and-swap
    // on `state` and its body read only then, so a worker never runs a call that has returned.
    std::atomic<const Task *> current {nullptr};
    std::atomic<uint64_t> state {0};
    std::atomic<uint32_t> remaining {0};
    // Bumped for every call; sleeping workers wait on it.
    std::atomic<uint32_t> epoch {0};
    std::atomic<int> sleepers {0};
    std::atomic<bool> callerSleeping {false};
    std::atomic<bool> stopping {false};
    // The first exception a task of the current call threw, raised again by its caller.
    std::mutex failureLock;
    std::exception_ptr failure;
    std::atomic<bool> failed {false};
};

} // namespace Whisper
