/*
 * Turns the running applications into a list to choose from, one entry per bundle identifier and
 * sorted by name, and finds the display name for an identifier.
 */
#include "Windows/RunningApps.h"

#include "Tessel.h"

#include <QCollator>
#include <algorithm>

namespace RunningApps {

QList<App> list(const QSet<QString> &excluding, const RunningApplications &source)
{
    QList<App> apps;
    QSet<QString> seen;
    for (const RunningApplication &running : source.running()) {
        if (!running.regular || !running.bundleIdentifier)
            continue;
        const QString &id = *running.bundleIdentifier;
        // Of several processes with one identifier the first is kept, and its name is used.
        if (id == Tessel::bundleIdentifier || excluding.contains(id) || seen.contains(id))
            continue;
        seen.insert(id);
        apps.append({id, running.localizedName.value_or(id)});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal apart from case keep the order in which the source gave them.
    std::stable_sort(apps.begin(), apps.end(), [&collator](const App &a, const App &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return apps;
}

QString displayName(const QString &bundleID, const RunningApplications &source)
{
    const std::optional<InstalledApplication> installed = source.installed(bundleID);
    // An application that is not installed still gets a label, its identifier.
    if (!installed)
        return bundleID;
    QString name = installed->displayName;
    return name.remove(QStringLiteral(".app"), Qt::CaseSensitive);
}

} // namespace RunningApps
