#include "WhisperThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Whisper;

namespace {

// Every task of every call runs exactly once, and a call returns only after all of them ran,
// across thousands of back-to-back calls of varying sizes (workers awake) and calls after the
// workers have gone to sleep.
TEST(WhisperThreadsTest, EveryTaskOfEveryCallRunsOnceBeforeTheCallReturns)
{
    for (int count : {1, 2, 3, 8}) {
        WhisperThreads threads(count);
        std::vector<std::atomic<int>> runs(64);
        for (int call = 0; call < 5000; ++call) {
            const size_t tasks = size_t(call % 64) + 1;
            for (size_t i = 0; i < tasks; ++i)
                runs[i].store(0);
            threads.run(tasks, [&](size_t task) { runs[task].fetch_add(1); });
            for (size_t i = 0; i < tasks; ++i)
                ASSERT_EQ(runs[i].load(), 1) << count << " threads, call " << call;
            if (call % 1000 == 999)
                std::this_thread::sleep_for(std::chrono::milliseconds(5)); // workers sleep
        }
    }
}

// A task that throws (a product the library refused) makes the call throw once its other tasks
// are done, on the pool's workers and on the library's team alike, instead of ending the
// process; the pool serves the next call.
TEST(WhisperThreadsTest, ATaskThatThrowsFailsItsCallAndThePoolGoesOn)
{
    for (const bool team : {false, true}) {
        SCOPED_TRACE(team ? "on the library's team" : "on the pool's workers");
        WhisperThreads threads(4);
        threads.setOnLibraryTeam(team);
        for (int call = 0; call < 50; ++call) {
            std::atomic<int> ran {0};
            EXPECT_THROW(threads.run(16,
                                     [&](size_t task) {
                                         ran.fetch_add(1);
                                         if (task % 5 == 3)
                                             throw std::runtime_error("refused");
                                     }),
                         std::runtime_error);
            EXPECT_EQ(ran.load(), 16);
            std::atomic<int> after {0};
            threads.run(16, [&](size_t) { after.fetch_add(1); });
            EXPECT_EQ(after.load(), 16);
        }
    }
}

TEST(WhisperThreadsTest, RangesCoverTheWholeSpanWithoutOverlap)
{
    WhisperThreads threads(4);
    for (size_t size : {size_t(1), size_t(7), size_t(100), size_t(4097)}) {
        std::vector<std::atomic<int>> covered(size);
        threads.forRanges(size, 16, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                covered[i].fetch_add(1);
        });
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(covered[i].load(), 1) << size << " at " << i;
    }
}

// The pool's default size follows the processors the thread may run on, as a task set or a
// container narrows them, not the machine's count.
TEST(WhisperThreadsTest, AvailableProcessorsFollowTheAffinity)
{
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(WhisperThreads::availableProcessors(), CPU_COUNT(&original));

    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original))
            allowed.push_back(cpu);
    for (size_t wanted : {size_t(1), size_t(2)}) {
        if (wanted > allowed.size())
            continue;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (size_t i = 0; i < wanted; ++i)
            CPU_SET(allowed[i], &narrowed);
        ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        const int seen = WhisperThreads::availableProcessors();
        ::sched_setaffinity(0, sizeof original, &original);
        EXPECT_EQ(seen, int(wanted));
    }
}

} // namespace
