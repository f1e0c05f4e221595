#pragma once

// The running applications from the window manager's client list: each managed window's process
// and class become a desktop-file id (as for the frontmost application), and the desktop file
// gives the name and icon. Holds its own display connection; without a display the list is empty.

#include "Platform/RunningApplications.h"

#include <memory>

class X11ActiveWindow;

class X11RunningApplications : public RunningApplications
{
public:
    X11RunningApplications();
    ~X11RunningApplications() override;

    std::vector<RunningApplication> running() const override;
    std::optional<InstalledApplication> installed(const QString &bundleIdentifier) const override;

private:
    std::unique_ptr<X11ActiveWindow> m_windows;
};
