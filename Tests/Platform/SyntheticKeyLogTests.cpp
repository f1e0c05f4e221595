// Our own XTest key events are recognised one by one: by key, direction and sending time.
#include "Platform/X11/SyntheticKeyLog.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
const SyntheticKeyLog::TimePoint start = std::chrono::steady_clock::now();

} // namespace

TEST(SyntheticKeyLog, EachSentEventIsClaimedOnceAndOthersStayTheUsers)
{
    SyntheticKeyLog log;
    log.sent(37, true, start);
    log.sent(55, true, start);
    log.sent(55, false, start);
    log.sent(37, false, start);

    // Another program's talk key, read between our events, is not ours.
    EXPECT_FALSE(log.claim(105, true, start + 1ms));
    EXPECT_TRUE(log.claim(37, true, start + 1ms));
    EXPECT_TRUE(log.claim(55, true, start + 1ms));
    // The same key in the other direction is a different event.
    EXPECT_FALSE(log.claim(37, true, start + 2ms));
    EXPECT_TRUE(log.claim(55, false, start + 2ms));
    EXPECT_TRUE(log.claim(37, false, start + 2ms));
    // Every note is used up: a second identical event is somebody else's.
    EXPECT_FALSE(log.claim(37, false, start + 3ms));
    EXPECT_EQ(log.sentCount(), 4);
}

TEST(SyntheticKeyLog, EventsReadBeforeTheSendingOrLongAfterItAreNotOurs)
{
    SyntheticKeyLog log;
    log.sent(50, false, start + 10ms);
    // Read before we sent it: the user's own release of that key.
    EXPECT_FALSE(log.claim(50, false, start + 5ms));
    // A note the server never answered (it dropped the event) runs out.
    EXPECT_FALSE(log.claim(50, false, start + 10ms + SyntheticKeyLog::unclaimedLifetime + 1ms));

    log.sent(50, false, start + 2s);
    EXPECT_TRUE(log.claim(50, false, start + 2s + 20ms));
}
