#pragma once

// The desktop-file id of a running application ("org.mozilla.firefox", "code"), the Linux
// stand-in for a bundle identifier. Tried in order: the desktop file the process was launched
// from (GIO_LAUNCHED_DESKTOP_FILE, when that variable names this very process), a Flatpak's
// application id, an installed desktop file matching the window's class (StartupWMClass, or
// an id equal to the class), and the window class itself. Reads only small local files; any
// thread may call it.

#include <QString>
#include <optional>

namespace ApplicationId {

struct WindowClass
{
    QString instanceName; // WM_CLASS, first part
    QString className; // WM_CLASS, second part
};

std::optional<QString> resolve(std::optional<qint64> pid, const WindowClass &windowClass);

std::optional<QString> fromLaunchEnvironment(qint64 pid);
std::optional<QString> fromFlatpak(qint64 pid);
// An installed desktop file for the class, else the class itself; none for an empty class.
std::optional<QString> fromWindowClass(const WindowClass &windowClass);

// The version a Flatpak application declares in its metadata; none for other processes.
std::optional<QString> flatpakVersion(qint64 pid, const QString &id);

} // namespace ApplicationId
