#pragma once

// The session token in memory, with a count of the writes; `refuse` makes every write fail as a
// locked keyring does, leaving the token as it was.

#include "Store/SessionTokenStore.h"

class FakeSessionTokenStore : public SessionTokenStore
{
public:
    std::optional<QString> token;
    int saves = 0;
    bool refuse = false;

    std::optional<QString> load() const override
    {
        return token && !token->isEmpty() ? token : std::nullopt;
    }
    bool save(const std::optional<QString> &value) override
    {
        ++saves;
        if (refuse)
            return false;
        token = value && !value->isEmpty() ? value : std::nullopt;
        return true;
    }
};
