#pragma once

// The application's keychain: the desktop's keyring (Secret Service) through the copy of its two
// items kept in memory (KeychainCopy), so that readers on the main thread never wait. The same
// copy serves the account session's token store.

#include "Model/Keychain.h"

class KeychainCopy;

class SecretKeychain : public Keychain
{
public:
    explicit SecretKeychain(std::shared_ptr<KeychainCopy> copy);

    // The copy's items; the interaction flag is the copy's business (it reads with it allowed).
    std::optional<QString> sessionToken() const override;
    std::optional<QString> storedAPIKey(bool interaction) const override;
    std::optional<QString> resolveAPIKey(bool interaction,
                                         const QString &searchFrom) const override;
    bool saveAPIKey(const QString &key) override;

    bool keepsCopy() const override { return true; }
    QCoro::Task<> read() override;
    bool answering() const override;
    // The store has one listener for the process: the newest keychain's.
    void whenAnswering(std::function<void()> listener) override;
    QCoro::Task<KeyringState> keyringState() override;

private:
    std::shared_ptr<KeychainCopy> m_copy;
};
