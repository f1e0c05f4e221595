#pragma once

// The running applications the Output tab offers a delimiter style of their own, and the name
// shown for an application id.

#include "Platform/RunningApplications.h"

#include <QList>
#include <QSet>
#include <QString>

namespace RunningApps {

struct App
{
    QString bundleID; // the identity in lists
    QString name; // the localized name, else the id

    bool operator==(const App &) const = default;
};

// The regular applications of `source` with an id, less Parlo itself and `excluding`, one per
// id (the first window met wins), sorted by name case-insensitively in the user's locale.
QList<App> list(const QSet<QString> &excluding, const RunningApplications &source);

// The installed application's name with every ".app" removed; the id itself when the
// application is not installed.
QString displayName(const QString &bundleID, const RunningApplications &source);

} // namespace RunningApps
