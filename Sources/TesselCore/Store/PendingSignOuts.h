#pragma once

// Sign-outs the service did not hear (it was down): the token of each ended session and the
// address of the service that issued it, kept until that service takes the sign-out, so the
// session does not stay valid there. The tokens are secrets: the application keeps them in the
// keyring, never in a file or a log. Tests hand in a fake (FakePendingSignOuts).

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class PendingSignOuts
{
public:
    struct Entry
    {
        QString server; // the service's base address
        QString token;
        double since = 0; // seconds since 1970 of the sign-out
        bool operator==(const Entry &) const = default;
    };
    // At most this many are kept (the newest); a token longer than this is no token of ours.
    static constexpr size_t maximumEntries = 16;
    static constexpr qsizetype maximumTokenLength = 4096;

    virtual ~PendingSignOuts() = default;

    // What is kept; nothing when the store does not answer.
    virtual QCoro::Task<std::vector<Entry>> load() = 0;
    // Replaces what is kept; an empty list removes it. False when the store refused.
    virtual QCoro::Task<bool> save(std::vector<Entry> entries) = 0;

    // The stored form: a JSON array of {"server", "token", "since"}. Reading drops what is not
    // such an entry and keeps the newest `maximumEntries`.
    static QString written(const std::vector<Entry> &entries);
    static std::vector<Entry> read(const QString &text);
};

// The keyring item "pending-sign-outs", read and written on the keyring's one writing thread,
// after the session token's writes asked before.
class KeychainPendingSignOuts : public PendingSignOuts
{
public:
    QCoro::Task<std::vector<Entry>> load() override;
    QCoro::Task<bool> save(std::vector<Entry> entries) override;
};
