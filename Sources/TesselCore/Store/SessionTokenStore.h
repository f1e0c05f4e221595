#pragma once

// Where the account's session token is kept. The application hands the account flows the
// keychain one; tests hand in a fake. Main thread; never throws.

#include <QString>
#include <optional>

class SessionTokenStore
{
public:
    virtual ~SessionTokenStore() = default;

    // The stored token; an empty one reads as none.
    virtual std::optional<QString> load() const = 0;
    // Stores the token; nothing or the empty text deletes it. False when the keyring refused
    // (then the stored token is unchanged or gone).
    [[nodiscard]] virtual bool save(const std::optional<QString> &token) = 0;
};

// The "session-token" item of the keychain (KeychainStore).
class KeychainSessionTokens : public SessionTokenStore
{
public:
    std::optional<QString> load() const override;
    bool save(const std::optional<QString> &token) override;
};
