#include "SessionTokenStore.h"

#include "Store/KeychainStore.h"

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
