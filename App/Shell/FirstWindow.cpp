/*
 * Decides from the launch facts alone, with no state of its own, whether a window opens and where
 * setup begins.
 */
#include "Shell/FirstWindow.h"

bool setupIsComplete(const LaunchFacts &facts)
{
    return facts.hasCompletedOnboarding && facts.accessibilityGranted && facts.hotkeysActive
        && facts.microphoneGranted;
}

FirstWindow firstWindow(const LaunchFacts &facts)
{
    if (setupIsComplete(facts) && !facts.showOnboardingRequested)
        return facts.launchedAtLogin ? FirstWindow::none : FirstWindow::home;
    return FirstWindow::setup;
}

OnboardingPage setupStartPage(const LaunchFacts &facts)
{
    if (!facts.hasCompletedOnboarding)
        return OnboardingPage::welcome;
    if (!facts.microphoneGranted)
        return OnboardingPage::microphone;
    if (!facts.accessibilityGranted || !facts.hotkeysActive)
        return OnboardingPage::accessibility;
    // Reached only when nothing is missing, as when "--show-onboarding" asks for a finished setup
    // again.
    return OnboardingPage::welcome;
}
