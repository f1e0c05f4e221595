/*
 * Puts the token interface on top of a shared KeychainCopy: load answers from the copy, while the
 * awaited calls suspend until the keyring work is done.
 */
#include "SessionTokenStore.h"

#include "Platform/Secret/SecretStore.h"
#include "Store/KeychainCopy.h"
#include "Support/AsyncPool.h"

KeychainSessionTokens::KeychainSessionTokens(std::shared_ptr<KeychainCopy> copy)
    : m_copy(std::move(copy))
{ }

std::optional<QString> KeychainSessionTokens::load() const
{
    return m_copy->sessionToken();
}

QCoro::Task<std::optional<QString>> KeychainSessionTokens::loadAwaited()
{
    auto reading = KeychainCopy::readSessionToken(m_copy);
    co_return co_await reading;
}

bool KeychainSessionTokens::save(const std::optional<QString> &token)
{
    if (!token || token->isEmpty())
        m_copy->forgetSessionToken();
    return m_copy->writeSessionToken(token);
}

QCoro::Task<bool> KeychainSessionTokens::saveAwaited(std::optional<QString> token)
{
    // A QCoro task runs at once up to its first suspension, so load stops giving the token before
    // the write is even queued.
    if (!token || token->isEmpty())
        m_copy->forgetSessionToken();
    // Writes take turns on one thread, so they reach the keyring in the order they were asked.
    const auto write = [copy = m_copy, token] { return copy->writeSessionToken(token); };
    // The callable shares ownership of the copy, so a queued write does not need this object.
    co_return co_await Async::run(Async::pool(QStringLiteral("keychain"), 1), write);
}

bool KeychainSessionTokens::answering() const
{
    return SecretStore::answering();
}
