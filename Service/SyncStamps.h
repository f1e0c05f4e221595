#pragma once

// The stamps of a sync document as the service stores it: a machine whose clock runs ahead would
// otherwise store entries that win every merge until their time comes.

#include <nlohmann/json.hpp>

namespace SyncStamps {

// How far ahead of the service's clock a stamp may be before it counts as a wrong clock's.
inline constexpr double futureTolerance = 300;

// Sets every entry stamp ("at", seconds since 1970) of the document's four maps that lies more
// than the tolerance ahead of `now` to `now`; whatever else the document holds stays as it is.
void clampFuture(nlohmann::json &document, double now);

} // namespace SyncStamps
