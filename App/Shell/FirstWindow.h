#pragma once

#include "Windows/OnboardingPage.h"

// What the launch decision looks at, read after the model has launched (so the permission flags
// are current).
struct LaunchFacts
{
    bool hasCompletedOnboarding = false;
    bool accessibilityGranted = false;
    bool hotkeysActive = false;
    bool microphoneGranted = false;
    bool showOnboardingRequested = false; // "--show-onboarding" among the arguments
    bool launchedAtLogin = false;
};

enum class FirstWindow { none, home, setup };

// Setup is complete when it was finished and the microphone, Accessibility and hotkeys all work.
bool setupIsComplete(const LaunchFacts &facts);

// Complete setup opens the main window, or none after a log-in launch; anything else (or
// "--show-onboarding") opens setup, also after a log-in launch.
FirstWindow firstWindow(const LaunchFacts &facts);

// The page the setup window starts at: the first thing still missing.
OnboardingPage setupStartPage(const LaunchFacts &facts);
