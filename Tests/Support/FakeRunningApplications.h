#pragma once

// The desktop's running and installed applications for tests: a test lists the windows'
// applications in the order the desktop would give them and the installed desktop files by id.

#include "Platform/RunningApplications.h"

#include <QHash>

class FakeRunningApplications : public RunningApplications
{
public:
    std::vector<RunningApplication> running() const override
    {
        ++reads;
        return applications;
    }
    std::optional<InstalledApplication> installed(const QString &bundleIdentifier) const override
    {
        if (const auto found = installedApplications.constFind(bundleIdentifier);
            found != installedApplications.constEnd())
            return *found;
        return std::nullopt;
    }

    // One running application of a regular window, named by its desktop file when given.
    void run(const QString &id, std::optional<QString> name = std::nullopt, bool regular = true)
    {
        applications.push_back({id, std::move(name), regular});
    }

    std::vector<RunningApplication> applications;
    QHash<QString, InstalledApplication> installedApplications;
    mutable int reads = 0;
};
