#pragma once

// Changes made on this machine that had not reached the service when the user signed out: the
// base they were made against and the words, snippets and corrections as they then stood, kept
// in the data folder (0600), one file per account, for that account's next sign-in here. A
// missing or unreadable file reads as nothing pending.

#include "Account/SyncBase.h"
#include "Account/SyncLocal.h"

#include <QString>
#include <optional>

struct SyncPending
{
    SyncBase base; // its account is the account the changes belong to
    SyncLocal local; // without preferences, which signing out leaves in place

    // Whether `local` holds words, snippets or corrections that differ from the base.
    static bool differs(const SyncLocal &local, const SyncDocument &base);

    // "sync-pending-<digest of the account>.json".
    static QString fileName(const std::optional<QString> &account);

    static std::optional<SyncPending> load(const QString &directory,
                                           const std::optional<QString> &account);
    // Replaces the account's file atomically; failures are dropped.
    // False when it could not be written (the old file is left whole; SaveProblems is told).
    bool save(const QString &directory) const;
    static void forget(const QString &directory, const std::optional<QString> &account);

    // The sync coding of the file; read() throws DecodingError, written() EncodingError.
    static SyncPending read(const QByteArray &text);
    QByteArray written() const;

    // `into` with the words, snippets and corrections of `kept` that it lacks added after its
    // own; the preferences of `into` stay.
    static SyncLocal joined(SyncLocal into, const SyncLocal &kept);
};
