#pragma once

// Where the account's session token is kept. The application hands the account flows the
// keychain one; tests hand in a fake. Main thread; never throws.

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class SessionTokenStore
{
public:
    virtual ~SessionTokenStore() = default;

    // The stored token; an empty one reads as none.
    virtual std::optional<QString> load() const = 0;
    // Stores the token; nothing or the empty text deletes it. False when the keyring refused
    // (then the stored token is unchanged or gone).
    [[nodiscard]] virtual bool save(const std::optional<QString> &token) = 0;
    // The same, awaited: a store that may wait (a keyring prompt) waits off the main thread.
    virtual QCoro::Task<bool> saveAwaited(std::optional<QString> token) { co_return save(token); }
    // False while the store does not answer (a stopped keyring): loads read as nothing and
    // saves fail at once until it answers again.
    virtual bool answering() const { return true; }
};

// The "session-token" item of the keychain (KeychainStore).
class KeychainSessionTokens : public SessionTokenStore
{
public:
    std::optional<QString> load() const override;
    bool save(const std::optional<QString> &token) override;
    QCoro::Task<bool> saveAwaited(std::optional<QString> token) override;
    bool answering() const override;
};
