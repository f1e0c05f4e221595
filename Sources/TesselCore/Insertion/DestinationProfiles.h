#pragma once

#include "Insertion/Destination.h"
#include "Insertion/InsertionProfile.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <optional>

struct TesselSettings;

// The rules that decide how a destination takes a result: a locked-down exam browser blocks
// dictation, a per-application setting wins over everything else, then math answer boxes, known
// web pages and known applications, then the global style. Application ids are desktop-file ids
// (WM_CLASS when there is none), compared exactly unless a rule says otherwise. Pure; the tables
// are built once and every function may run on any thread.
namespace DestinationProfiles {

InsertionProfile profile(const Destination &destination, const TesselSettings &settings);

// "Parlo is off inside …, so it can't help during a locked down exam." for a blocked
// application; none otherwise or without an id.
std::optional<QString> blockReason(const std::optional<QString> &app);

// Whether the destination is one of the known messaging, mail and note applications or sites.
bool isPersonal(const std::optional<QString> &destinationName,
                const std::optional<QString> &bundleIdentifier);

// The profile that the page address alone decides.
std::optional<InsertionProfile> website(const QUrl &url);
// The profile that the application id (and version) alone decides.
std::optional<InsertionProfile> app(const Destination &destination);

// Whether dotted version a is at least b; pieces that are not numbers count as 0.
bool versionAtLeast(const QString &a, const QString &b);

// Application id → display name.
const QHash<QString, QString> &blockedApps();
const QHash<QString, QString> &readableApps();
// Lower-case host → display name; subdomains match too.
const QHash<QString, QString> &readableSites();

} // namespace DestinationProfiles
