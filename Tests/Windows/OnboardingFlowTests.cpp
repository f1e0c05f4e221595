/*
 * Checks the rules of the setup pages as plain functions, without a window: where a step leads,
 * when the footer offers to skip, what its button says and whether it can be pressed. What is
 * granted and whether sign-in is needed go in as one value, so each case stands alone.
 */
#include "Windows/OnboardingFlow.h"

#include <gtest/gtest.h>

namespace {

using P = OnboardingPage;

OnboardingFacts facts(bool mic, bool ax, bool keys, bool needsSignIn)
{
    return {mic, ax, keys, needsSignIn};
}

const OnboardingFacts allSet = facts(true, true, true, false);
const OnboardingFacts nothing = facts(false, false, false, true);

TEST(OnboardingFlow, pagesExistOnlyForRawValuesZeroToEight)
{
    EXPECT_FALSE(OnboardingFlow::page(-1));
    EXPECT_EQ(OnboardingFlow::page(0), P::welcome);
    EXPECT_EQ(OnboardingFlow::page(8), P::done);
    EXPECT_FALSE(OnboardingFlow::page(9));
    EXPECT_FALSE(OnboardingFlow::moved(P::welcome, -1));
    EXPECT_FALSE(OnboardingFlow::moved(P::done, 1));
    // Moves count from the current page: key is 5, and 5 - 2 = 3 is accessibility. A result below
    // 0 or above 8 gives no page.
    EXPECT_EQ(OnboardingFlow::moved(P::key, -2), P::accessibility);
}

TEST(OnboardingFlow, skipRuleAndTitlesFollowThePermissions)
{
    struct Case
    {
        P page;
        OnboardingFacts facts;
        bool skipping;
        const char *title;
        bool enabled;
    };
    // A missing sign-in disables the button, while a missing permission only turns it into "Skip
    // for now". Each permission page looks at its own facts: accessibility says "Continue" even
    // with the microphone denied.
    const Case cases[] = {
        {P::welcome, nothing, false, "Get started", true},
        {P::signIn, nothing, false, "Continue", false},
        {P::signIn, allSet, false, "Continue", true},
        {P::microphone, nothing, true, "Skip for now", true},
        {P::microphone, facts(true, false, false, true), false, "Continue", true},
        {P::accessibility, facts(true, false, false, true), true, "Skip for now", true},
        // Access granted but the key hook not running is still missing.
        {P::accessibility, facts(true, true, false, true), true, "Skip for now", true},
        {P::accessibility, facts(false, true, true, true), false, "Continue", true},
        {P::model, nothing, false, "Continue", true},
        {P::key, nothing, false, "Continue", true},
        {P::tryIt, nothing, false, "Continue", true},
        {P::math, nothing, false, "Continue", true},
        {P::done, nothing, false, "Start using Parlo", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.page));
        EXPECT_EQ(OnboardingFlow::skipping(c.page, c.facts), c.skipping);
        EXPECT_EQ(OnboardingFlow::nextTitle(c.page, c.facts), QString::fromUtf8(c.title));
        EXPECT_EQ(OnboardingFlow::nextEnabled(c.page, c.facts), c.enabled);
    }
}

TEST(OnboardingFlow, stepLabelCountsFromOne)
{
    EXPECT_EQ(OnboardingFlow::stepLabel(P::welcome), QStringLiteral("Step 1 of 9"));
    // The raw value plus one: done is 8, shown as step 9.
    EXPECT_EQ(OnboardingFlow::stepLabel(P::done), QStringLiteral("Step 9 of 9"));
}

} // namespace
