/*
 * Decides where the setup window can go from a page and what its footer says, as plain functions
 * of the page and the facts passed in, without any state. Page numbers become pages only through
 * page(), which moved() uses too, so a step past either end gives no page.
 */
#include "Windows/OnboardingFlow.h"

#include "Tessel.h"

namespace OnboardingFlow {

std::optional<OnboardingPage> page(int rawValue)
{
    // From done (8) one step forward asks for 9, from welcome (0) one step back asks for -1; both
    // end here.
    if (rawValue < 0 || rawValue >= pageCount)
        return std::nullopt;
    return static_cast<OnboardingPage>(rawValue);
}

std::optional<OnboardingPage> moved(OnboardingPage from, int delta)
{
    return page(static_cast<int>(from) + delta);
}

bool skipping(OnboardingPage page, const OnboardingFacts &facts)
{
    switch (page) {
    case OnboardingPage::microphone:
        return !facts.microphoneGranted;
    case OnboardingPage::accessibility:
        // One of the two is not enough: access without active hotkeys still counts as skipping.
        return !(facts.accessibilityGranted && facts.hotkeysActive);
    default:
        return false;
    }
}

QString nextTitle(OnboardingPage page, const OnboardingFacts &facts)
{
    switch (page) {
    case OnboardingPage::welcome:
        return QStringLiteral("Get started");
    case OnboardingPage::microphone:
    case OnboardingPage::accessibility:
        return skipping(page, facts) ? QStringLiteral("Skip for now") : QStringLiteral("Continue");
    case OnboardingPage::done:
        return QStringLiteral("Start using ") + Tessel::name;
    default:
        return QStringLiteral("Continue");
    }
}

bool nextEnabled(OnboardingPage page, const OnboardingFacts &facts)
{
    return !(page == OnboardingPage::signIn && facts.needsSignIn);
}

QString stepLabel(OnboardingPage page)
{
    return QStringLiteral("Step %1 of %2").arg(static_cast<int>(page) + 1).arg(pageCount);
}

} // namespace OnboardingFlow
