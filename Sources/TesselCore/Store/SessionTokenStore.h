#pragma once

// Where the account's session token is kept. The application hands the account flows the
// keychain one; tests hand in a fake. Main thread; never throws.

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class KeychainCopy;

class SessionTokenStore
{
public:
    virtual ~SessionTokenStore() = default;

    // The stored token as last read or written; never waits. An empty one reads as none.
    virtual std::optional<QString> load() const = 0;
    // The stored token read afresh, for a flow about to rely on it: a store that may wait (a
    // keyring) waits off the main thread, a few seconds at most. `load` gives it from then on.
    virtual QCoro::Task<std::optional<QString>> loadAwaited() { co_return load(); }
    // Stores the token; nothing or the empty text deletes it. False when the keyring refused
    // (then the stored token is unchanged or gone).
    [[nodiscard]] virtual bool save(const std::optional<QString> &token) = 0;
    // The same, awaited: a store that may wait (a keyring prompt) waits off the main thread.
    // Deleting takes the token out of `load` at once, whatever the keyring answers later.
    virtual QCoro::Task<bool> saveAwaited(std::optional<QString> token) { co_return save(token); }
    // False while the store does not answer (a stopped keyring): loads read as nothing and
    // saves fail at once until it answers again.
    virtual bool answering() const { return true; }
};

// The "session-token" item of the keychain, through the application's copy of it
// (KeychainCopy): `load` reads the copy, the rest reach the keyring on worker threads.
class KeychainSessionTokens : public SessionTokenStore
{
public:
    explicit KeychainSessionTokens(std::shared_ptr<KeychainCopy> copy);

    std::optional<QString> load() const override;
    QCoro::Task<std::optional<QString>> loadAwaited() override;
    // Waits for the keyring: not for the main thread.
    bool save(const std::optional<QString> &token) override;
    QCoro::Task<bool> saveAwaited(std::optional<QString> token) override;
    bool answering() const override;

private:
    std::shared_ptr<KeychainCopy> m_copy;
};
