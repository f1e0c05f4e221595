#pragma once

// The six settings that travel in the sync document's preferences, as text values under fixed
// keys. A value this version cannot represent (another key, an unknown style name) is carried
// through unchanged instead of being dropped or overwritten.

#include "Account/SyncDocument.h"
#include "TesselSettings.h"

#include <QMap>
#include <QString>
#include <optional>

namespace SyncedPreferences {

// The six values of `settings` as text.
QMap<QString, QString> read(const TesselSettings &settings);

// Whether `value` is valid here for `key`. A language must be a language tag or "auto".
bool understands(const QString &key, const QString &value);

// The local preferences for a sync: this machine's six values, except that a live base value
// this version does not understand is reported as it stands, so the merge sees no change there.
QMap<QString, QString> toSync(const TesselSettings &settings,
                              const std::optional<SyncDocument> &base);

// `to` with every understood value of `preferences` applied; nothing else changes.
TesselSettings applied(const QMap<QString, QString> &preferences, const TesselSettings &to);

} // namespace SyncedPreferences
