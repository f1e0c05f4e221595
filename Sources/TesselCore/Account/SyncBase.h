#pragma once

// The last sync document this machine and the vendor service agreed on, its version and the
// account it was agreed for, kept in "sync-base.json" in the data folder (0600). A missing or
// unreadable file reads as no base.

#include "Account/SyncDocument.h"

#include <QString>
#include <QtGlobal>
#include <optional>

struct SyncBase
{
    static inline const QString fileName = QStringLiteral("sync-base.json");

    SyncDocument document;
    qint64 version = 0;
    std::optional<QString> account;

    bool operator==(const SyncBase &) const = default;

    // The stored base in `directory`, or nothing when the file is missing or does not read.
    static std::optional<SyncBase> load(const QString &directory);
    // Replaces the file atomically; failures are dropped. The folder is not created here.
    // False when it could not be written (the old file is left whole; SaveProblems is told).
    bool save(const QString &directory) const;
    // Deletes the file; failures (a missing file included) are dropped.
    static void forget(const QString &directory);

    // The sync coding of the file; read() throws DecodingError, written() EncodingError.
    static SyncBase read(const QByteArray &text);
    QByteArray written() const;

    // One account: e-mail addresses compare without regard to case (full Unicode lower case),
    // so a re-cased address is the same account. Two absent addresses are the same.
    static bool sameAccount(const std::optional<QString> &a, const std::optional<QString> &b);
};
