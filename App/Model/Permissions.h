#pragma once

// The two things the user must allow before dictation works, as the application model reads and
// asks for them. On Linux the microphone counts as granted when the sound server answers and has
// an input, and Accessibility when the session is X11 with XTest and the accessibility bus is on.
// Main thread only. The single reads may block briefly on the sound server or the session bus;
// the periodic check (`check`) keeps them away from the main thread where the adapter can.

#include <functional>
#include <qcoro/qcorotask.h>

struct PermissionFacts
{
    bool microphoneGranted = false;
    bool accessibilityTrusted = false;

    bool operator==(const PermissionFacts &) const = default;
};

class Permissions
{
public:
    virtual ~Permissions() = default;

    // Both facts at once, answered on the calling thread. By default the two reads below, here
    // and now; an adapter whose reads may block makes them on a worker of its own.
    virtual QCoro::Task<PermissionFacts> check()
    {
        co_return PermissionFacts {microphoneGranted(), accessibilityTrusted()};
    }

    virtual bool microphoneGranted() = 0;
    // Whether the user has refused the microphone outright (nothing on Linux can).
    virtual bool microphoneDenied() { return false; }
    // Asks again; `answered` runs on the main thread once the answer is in, whatever it is.
    virtual void requestMicrophone(std::function<void()> answered) = 0;

    // Has `changed` called (on any thread) whenever the desktop says something the facts depend
    // on changed; true when the adapter can, so that checking by the clock can be rare. By
    // default it cannot.
    virtual bool watch(std::function<void()> changed)
    {
        (void)changed;
        return false;
    }

    virtual bool accessibilityTrusted() = 0;
    // Switches accessibility on where the desktop allows it and answers whether it now holds.
    virtual bool requestAccessibility() = 0;
    // Opens the desktop's accessibility settings.
    virtual void openAccessibilitySettings() = 0;
};
