/*
 * Lowers entry stamps in place, passing over maps, entries and stamps that are missing or of
 * another JSON type.
 */
#include "SyncStamps.h"

namespace SyncStamps {

void clampFuture(nlohmann::json &document, double now)
{
    for (const char *name : {"corrections", "preferences", "snippets", "words"}) {
        const auto map = document.find(name);
        if (map == document.end() || !map->is_object())
            continue;
        for (auto &entry : map->items()) {
            nlohmann::json &value = entry.value();
            if (!value.is_object())
                continue;
            const auto at = value.find("at");
            // With now at 1000, a stamp of 1300 stays and 1301 becomes 1000.
            if (at != value.end() && at->is_number() && at->get<double>() > now + futureTolerance)
                *at = now;
        }
    }
}

} // namespace SyncStamps
