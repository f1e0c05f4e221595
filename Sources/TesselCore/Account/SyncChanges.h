#pragma once

// The local changes of the synced data that no sync has merged yet, each stamped with the
// instant it was made in the service's time (this machine's clock plus the offset last learned
// from the service). A sync records the local state against the base with these laid over it,
// so a change made while the service could not be reached keeps its own time and loses to a
// later one made elsewhere, instead of taking the time of the sync that finally carries it.
// Kept in "sync-changes.json" in the data folder (0600) across restarts; a missing or
// unreadable file reads as no changes.

#include "Account/SyncDocument.h"
#include "Account/SyncLocal.h"

#include <QString>
#include <optional>

struct SyncChanges
{
    static inline const QString fileName = QStringLiteral("sync-changes.json");

    // The account whose base the changes were made against.
    std::optional<QString> account;
    // The service's clock minus this machine's, as last learned (seconds).
    double offset = 0;
    // Only the entries that differ from the base.
    SyncDocument entries;

    bool operator==(const SyncChanges &) const = default;

    // The base with the changed entries laid over it.
    SyncDocument over(const SyncDocument &base) const;
    // Records the local state against over(base), stamping what differs from it `at`, and keeps
    // every entry that then differs from the base. Whether anything changed.
    bool note(const SyncLocal &local, const SyncDocument &base, double at);

    static std::optional<SyncChanges> load(const QString &directory);
    // Replaces the file atomically; false when it could not be written.
    bool save(const QString &directory) const;
    static void forget(const QString &directory);

    // The sync coding of the file; read() throws DecodingError, written() EncodingError.
    static SyncChanges read(const QByteArray &text);
    QByteArray written() const;
};
