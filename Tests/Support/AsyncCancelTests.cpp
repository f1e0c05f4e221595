/*
 * Pins the contract between a cancel source, its tokens and the callbacks registered on them.
 * Cancelling sets a flag that tokens and child sources see, and runs each callback still
 * registered once. The object returned by `onCancel` keeps its callback registered, so the tests
 * hold it in a variable even where they never use it.
 */
#include "Support/AsyncCancel.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(CancelToken, DefaultTokenIsNeverCancelledAndNeverCallsBack)
{
    // A token made without a source has nothing that could cancel it, and registering on it must
    // still be harmless.
    const CancelToken none;
    int calls = 0;
    auto registration = none.onCancel([&] { ++calls; });
    EXPECT_FALSE(none.isCancelled());
    EXPECT_NO_THROW(none.check());
    EXPECT_EQ(calls, 0);
}

TEST(CancelToken, CancellingRunsEachCallbackOnceAndCheckThrows)
{
    CancelSource source;
    const CancelToken token = source.token();
    int first = 0, second = 0;
    auto a = token.onCancel([&] { ++first; });
    auto b = token.onCancel([&] { ++second; });
    EXPECT_NO_THROW(token.check());
    source.cancel();
    // The second call must change nothing: both counters stay at 1.
    source.cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.check(), Cancelled);
}

TEST(CancelToken, CallbackRegisteredAfterCancellationRunsAtOnce)
{
    CancelSource source;
    source.cancel();
    bool ran = false;
    // The callback runs inside `onCancel` itself, so code that registers must be ready for it
    // before the call returns.
    auto registration = source.token().onCancel([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CancelToken, DroppedRegistrationIsNotCalled)
{
    CancelSource source;
    int calls = 0;
    {
        // Leaving the scope destroys the registration, the first of the two ways to drop one; the
        // other is `reset` below. The steps of 1 and 10 tell in a failure which callback ran.
        auto registration = source.token().onCancel([&] { ++calls; });
    }
    auto kept = source.token().onCancel([&] { calls += 10; });
    kept.reset();
    source.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancelToken, ParentCancelsItsWholeTreeButNotTheOtherWay)
{
    CancelSource root;
    CancelSource child(root.token());
    CancelSource grandchild(child.token());
    CancelSource sibling(root.token());

    // The child goes first, while the root is still live, to show that cancellation travels down
    // to the grandchild but not up or sideways.
    child.cancel();
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_FALSE(root.isCancelled());
    EXPECT_FALSE(sibling.isCancelled());

    root.cancel();
    EXPECT_TRUE(sibling.isCancelled());
}

TEST(CancelToken, ChildOfCancelledParentStartsCancelled)
{
    CancelSource root;
    root.cancel();
    CancelSource child(root.token());
    EXPECT_TRUE(child.token().isCancelled());
}

TEST(CancelToken, CopiesOfSourceShareOneFlagAndKeepTheParentLink)
{
    CancelSource root;
    CancelSource copy;
    {
        CancelSource child(root.token());
        // The original child is destroyed at the end of this block, so only the copy can still
        // carry the link to the root.
        copy = child;
    }
    root.cancel();
    EXPECT_TRUE(copy.isCancelled());
}

TEST(CancelToken, CancellingFromManyThreadsCallsBackExactlyOnce)
{
    // The callback sits on the child while four threads cancel the parent, so the race also covers
    // the step from parent to child. Repeating it 50 times gives different interleavings a chance.
    for (int round = 0; round < 50; ++round) {
        CancelSource source;
        CancelSource child(source.token());
        std::atomic<int> calls {0};
        auto registration = child.token().onCancel([&] { ++calls; });
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] { source.cancel(); });
        for (auto &thread : threads)
            thread.join();
        EXPECT_EQ(calls.load(), 1);
    }
}

} // namespace
