/*
 * Checks the gate that passes a browser's callback address to the sign-in waiting for it. A wait
 * opens the gate and a matching address completes it; a newer wait or a cancelled token ends it
 * without one.
 */
#include "Account/SignInCallback.h"
#include "Account/WebSignIn.h"
#include "Support/AsyncTesting.h"

#include <gtest/gtest.h>

using namespace AsyncTesting;

namespace {

const QUrl callback(QStringLiteral("parlo://auth?result=abc"));

TEST(SignInCallback, NothingIsTakenWhileNoSignInWaits)
{
    SignInCallback gate;
    EXPECT_FALSE(gate.deliver(callback));
    auto waiting = observe(gate.wait());
    EXPECT_TRUE(gate.isPending());
    // A foreign address is refused without using up the wait, so the real callback still gets
    // through.
    EXPECT_FALSE(gate.deliver(QUrl(QStringLiteral("https://evil.example/?result=abc"))));
    EXPECT_TRUE(gate.deliver(callback));
    EXPECT_FALSE(gate.deliver(QUrl(QStringLiteral("parlo://auth?result=other"))));
    VirtualClock::settle();
    ASSERT_TRUE(waiting->succeeded());
    EXPECT_EQ(*waiting->value, callback);
    EXPECT_FALSE(gate.deliver(callback));
}

TEST(SignInCallback, ALaterWaitReplacesAnEarlierOneAndCancellingEndsIt)
{
    SignInCallback gate;
    auto first = observe(gate.wait());
    CancelSource cancel;
    auto second = observe(gate.wait(cancel.token()));
    VirtualClock::settle();
    // A replaced wait fails with SignInCancelled, one ended by its own token with Cancelled.
    EXPECT_TRUE(first->failedWith<SignInCancelled>());
    cancel.cancel();
    VirtualClock::settle();
    EXPECT_TRUE(second->failedWith<Cancelled>());
    EXPECT_FALSE(gate.isPending());
    EXPECT_FALSE(gate.deliver(callback));
}

} // namespace
