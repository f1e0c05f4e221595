#pragma once

// The two things the user must allow before dictation works, as the application model reads and
// asks for them. On Linux the microphone counts as granted when the sound server answers and has
// an input, and Accessibility when the session is X11 with XTest and the accessibility bus is on.
// Main thread only; every read may block briefly on the sound server or the session bus.

#include <functional>

class Permissions
{
public:
    virtual ~Permissions() = default;

    virtual bool microphoneGranted() = 0;
    // Whether the user has refused the microphone outright (nothing on Linux can).
    virtual bool microphoneDenied() { return false; }
    // Asks again; `answered` runs on the main thread once the answer is in, whatever it is.
    virtual void requestMicrophone(std::function<void()> answered) = 0;

    virtual bool accessibilityTrusted() = 0;
    // Switches accessibility on where the desktop allows it and answers whether it now holds.
    virtual bool requestAccessibility() = 0;
    // Opens the desktop's accessibility settings.
    virtual void openAccessibilitySettings() = 0;
};
