/*
 * Answers from two sources: the items come from the shared KeychainCopy, the keyring's condition
 * from SecretStore, which is not tied to this object. Reads and saves of items pass straight to
 * the copy. Only keyringState moves its question to a pool and awaits the answer.
 */
#include "Model/SecretKeychain.h"

#include "Platform/Secret/SecretStore.h"
#include "Store/KeychainCopy.h"
#include "Support/AsyncPool.h"

SecretKeychain::SecretKeychain(std::shared_ptr<KeychainCopy> copy) : m_copy(std::move(copy)) { }

std::optional<QString> SecretKeychain::sessionToken() const
{
    return m_copy->sessionToken();
}

std::optional<QString> SecretKeychain::storedAPIKey(bool) const
{
    return m_copy->apiKey();
}

std::optional<QString> SecretKeychain::resolveAPIKey(bool, const QString &searchFrom) const
{
    return m_copy->resolveAPIKey(searchFrom);
}

bool SecretKeychain::saveAPIKey(const QString &key)
{
    return m_copy->writeAPIKey(key);
}

QCoro::Task<> SecretKeychain::read()
{
    return KeychainCopy::read(m_copy);
}

bool SecretKeychain::answering() const
{
    return SecretStore::answering();
}

QCoro::Task<Keychain::KeyringState> SecretKeychain::keyringState()
{
    const auto ask = [] {
        switch (SecretStore::condition()) {
        case SecretStore::Condition::open:
            return KeyringState::open;
        case SecretStore::Condition::silent:
            return KeyringState::silent;
        case SecretStore::Condition::absent:
            return KeyringState::absent;
        case SecretStore::Condition::locked:
            return KeyringState::locked;
        case SecretStore::Condition::refusing:
            break;
        }
        // Reached by `refusing`, and by a value outside the cases, so the lambda returns a state
        // on every path.
        return KeyringState::refusing;
    };
    // `ask` captures nothing and no member is used after the wait, so the answer does not depend
    // on this object.
    auto asking = Async::run(Async::pool(QStringLiteral("keychain-reads"), 2), ask);
    co_return co_await asking;
}

void SecretKeychain::whenAnswering(std::function<void()> listener)
{
    SecretStore::setAnsweringAgain(std::move(listener));
}
