#pragma once

// The permissions as Linux has them. Microphone: the sound server answers and has an input
// source (there is no authorisation to ask for; asking again only checks again). Accessibility:
// an X11 session whose server has XTest (for typing and the talk keys) and an accessibility bus
// whose org.a11y.Status.IsEnabled is true (for reading the focused field).

#include "Model/Permissions.h"

class LinuxPermissions : public Permissions
{
public:
    bool microphoneGranted() override;
    void requestMicrophone(std::function<void()> answered) override;
    bool accessibilityTrusted() override;
    // Sets IsEnabled on the accessibility bus, then checks again.
    bool requestAccessibility() override;
    // The desktop's accessibility settings, through the first settings program found.
    void openAccessibilitySettings() override;

    // The X server of DISPLAY answers and offers XTest.
    static bool hasXTest();
    // org.a11y.Status.IsEnabled on the session's accessibility bus, asked within 500 ms.
    static bool accessibilityBusEnabled();
};
