#pragma once

#include "Windows/OnboardingPage.h"

#include <QString>
#include <optional>

// What the setup window's footer depends on, read from the application model.
struct OnboardingFacts
{
    bool microphoneGranted = false;
    bool accessibilityGranted = false;
    bool hotkeysActive = false;
    bool needsSignIn = true;
};

namespace OnboardingFlow {

inline constexpr int pageCount = 9;

// The page with this raw value; none outside 0 to 8.
std::optional<OnboardingPage> page(int rawValue);
// The page `delta` pages away; none when that leaves the range.
std::optional<OnboardingPage> moved(OnboardingPage from, int delta);

// Whether the page may be left without its permission (the footer then offers "Skip for now").
bool skipping(OnboardingPage page, const OnboardingFacts &facts);
QString nextTitle(OnboardingPage page, const OnboardingFacts &facts);
// The footer's next button is disabled on the sign-in page until the user signed in.
bool nextEnabled(OnboardingPage page, const OnboardingFacts &facts);
// "Step 1 of 9".
QString stepLabel(OnboardingPage page);

} // namespace OnboardingFlow
