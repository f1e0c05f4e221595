#include "SessionTokenStore.h"

#include "Platform/Secret/SecretStore.h"
#include "Store/KeychainStore.h"
#include "Support/AsyncPool.h"

std::optional<QString> KeychainSessionTokens::load() const
{
    auto token = KeychainStore::loadSessionToken();
    if (token && token->isEmpty())
        return std::nullopt;
    return token;
}

bool KeychainSessionTokens::save(const std::optional<QString> &token)
{
    return KeychainStore::saveSessionToken(token);
}

QCoro::Task<bool> KeychainSessionTokens::saveAwaited(std::optional<QString> token)
{
    const auto write = [token] { return KeychainStore::saveSessionToken(token); };
    co_return co_await Async::run(Async::pool(QStringLiteral("keychain"), 1), write);
}

bool KeychainSessionTokens::answering() const
{
    return SecretStore::answering();
}
