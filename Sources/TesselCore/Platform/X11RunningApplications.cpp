/*
 * Lists the applications behind the window manager's windows and looks up installed ones by id.
 * Each window's process id and class give an application id, which installed() turns into a
 * desktop file whose display name is filled in. Without an id or a desktop file the entry stays in
 * the list, only with less in it.
 */
#include "Platform/X11RunningApplications.h"

#include "Platform/ApplicationId.h"
#include "Platform/DesktopFile.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <QLocale>

X11RunningApplications::X11RunningApplications()
    : m_windows(std::make_unique<X11ActiveWindow>()) { }

// Defined here, where X11ActiveWindow is complete, because the header only declares it and
// unique_ptr must see the whole type to delete it.
X11RunningApplications::~X11RunningApplications() = default;

std::vector<RunningApplication> X11RunningApplications::running() const
{
    const qint64 ourPid = QCoreApplication::applicationPid();
    std::vector<RunningApplication> applications;
    // One entry per window: an application with two windows appears twice.
    for (const ClientWindowFacts &client : m_windows->clients()) {
        RunningApplication application;
        // Our own windows carry our id whatever their class says, so they are never offered.
        application.bundleIdentifier = client.facts.pid == ourPid
            ? Tessel::bundleIdentifier
            : ApplicationId::resolve(client.facts.pid,
                                     {client.facts.instanceName, client.facts.className});
        application.regular = client.regular;
        if (application.bundleIdentifier)
            if (const auto found = installed(*application.bundleIdentifier))
                application.localizedName = found->displayName;
        applications.push_back(std::move(application));
    }
    return applications;
}

std::optional<InstalledApplication>
X11RunningApplications::installed(const QString &bundleIdentifier) const
{
    const std::optional<QString> path = DesktopFile::find(bundleIdentifier);
    if (!path)
        return std::nullopt;
    return DesktopFile::read(*path, QLocale().name());
}
