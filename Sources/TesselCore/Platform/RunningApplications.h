#pragma once

// The applications running on the desktop and what the desktop knows of installed ones: the
// Linux stand-in for the workspace's running applications and application lookup. The settings
// window holds one to offer applications a delimiter style of their own; tests hand in a double.
// Every call is made on the main thread and reads only local state (the X server, small files).

#include <QString>
#include <optional>
#include <vector>

// One running application as the desktop reports it, one entry per top-level window.
struct RunningApplication
{
    // The desktop-file id (see ApplicationId); none when nothing names the application.
    std::optional<QString> bundleIdentifier;
    // The name its desktop file gives in the user's language; none without a desktop file.
    std::optional<QString> localizedName;
    // A window a user switches to from the taskbar; false for docks, panels, desktops and windows
    // that keep themselves off the taskbar (the counterpart of agents without a regular policy).
    bool regular = true;
};

// An installed application, found by its desktop file.
struct InstalledApplication
{
    QString path; // the desktop file
    QString displayName; // its Name in the user's language, else the file's base name
    QString icon; // a theme icon name or an absolute file path; empty when the file names none
};

class RunningApplications
{
public:
    virtual ~RunningApplications() = default;

    // The running applications in the window manager's order (oldest window first); empty when
    // there is no display.
    virtual std::vector<RunningApplication> running() const = 0;
    // The installed application with this desktop-file id; none when no desktop file has it.
    virtual std::optional<InstalledApplication>
    installed(const QString &bundleIdentifier) const = 0;
};
