#pragma once

// The permissions as Linux has them. Microphone: the sound server answers and has an input
// source (there is no authorisation to ask for; asking again only checks again). Accessibility:
// an X11 session whose server has XTest (for typing and the talk keys) and an accessibility bus
// whose org.a11y.Status.IsEnabled is true (for reading the focused field).
//
// The periodic check runs on a worker thread of its own, one check at a time, so a sound server
// or session bus that stalls never stalls the interface. The X server is asked through one
// connection, opened at the first check and kept.

#include "Model/Permissions.h"

#include <QFuture>
#include <memory>

class PermissionSignals;
class PulseServer;

class LinuxPermissions : public Permissions
{
public:
    // `sound` answers the microphone reads; by default the user's own sound server.
    explicit LinuxPermissions(std::shared_ptr<PulseServer> sound = {});
    ~LinuxPermissions() override;
    LinuxPermissions(const LinuxPermissions &) = delete;
    LinuxPermissions &operator=(const LinuxPermissions &) = delete;

    bool microphoneGranted() override;
    void requestMicrophone(std::function<void()> answered) override;
    bool accessibilityTrusted() override;
    // Sets IsEnabled on the accessibility bus, then checks again.
    bool requestAccessibility() override;
    // The desktop's accessibility settings, through the first settings program found.
    void openAccessibilitySettings() override;
    // Both reads on the worker; a call made while a check runs gets that check's answer
    // instead of starting another.
    QCoro::Task<PermissionFacts> check() override;
    // The accessibility bus's status, the sound server's sources and the X input devices.
    bool watch(std::function<void()> changed) override;

private:
    class Probe;

    std::shared_ptr<Probe> m_probe;
    std::shared_ptr<PulseServer> m_sound; // the server given, else the one watched
    std::unique_ptr<PermissionSignals> m_signals;
    QFuture<PermissionFacts> m_running;
};
