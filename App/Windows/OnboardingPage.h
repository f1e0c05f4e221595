/*
 * Lists the setup pages and gives each a name for the enum table. The enumerators' order is the
 * order of the pages, because OnboardingFlow steps through them by adding to the raw value.
 */
#pragma once

#include "Support/Enum.h"

// The pages of the setup window in their order; the raw values are 0 to 8.
enum class OnboardingPage {
    welcome,
    signIn,
    microphone,
    accessibility,
    model,
    key,
    tryIt,
    math,
    // Its raw value is 8, so OnboardingFlow::pageCount has to be 9; a page added or removed
    // changes both.
    done
};

template<> struct EnumTable<OnboardingPage>
{
    static constexpr std::array cases {
        EnumCase {OnboardingPage::welcome, "welcome"},
        EnumCase {OnboardingPage::signIn, "signIn"},
        EnumCase {OnboardingPage::microphone, "microphone"},
        EnumCase {OnboardingPage::accessibility, "accessibility"},
        EnumCase {OnboardingPage::model, "model"},
        EnumCase {OnboardingPage::key, "key"},
        EnumCase {OnboardingPage::tryIt, "tryIt"},
        EnumCase {OnboardingPage::math, "math"},
        EnumCase {OnboardingPage::done, "done"},
    };
};
