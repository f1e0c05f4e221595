#pragma once

// The sync's own files in the data folder (the base, the changes kept at a sign-out, the times of
// unsynced changes): read whole with the sync coding, written atomically and readable by this
// user alone. A missing file reads as nothing; an unreadable one too, with a warning.

#include "Support/Error.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace SyncFile {

std::optional<QByteArray> readBytes(const QString &directory, const QString &name);
void warnUnreadable(const char *what);

// The value `read` makes of the file, or nothing; `unreadable` is the warning when it throws.
template<typename T, typename Read>
std::optional<T> load(const QString &directory, const QString &name, Read read,
                      const char *unreadable)
{
    const std::optional<QByteArray> text = readBytes(directory, name);
    if (!text)
        return std::nullopt;
    try {
        return read(*text);
    } catch (const TesselError &) {
        warnUnreadable(unreadable);
        return std::nullopt;
    }
}

// Writes what `written` gives. False when it could not be encoded (warned as `notSaved`) or the
// disk refused it (SaveProblems is told about `what`; the old file is left whole).
bool save(const QString &directory, const QString &name, const std::function<QByteArray()> &written,
          const char *notSaved, const QString &what);

void forget(const QString &directory, const QString &name);

} // namespace SyncFile
