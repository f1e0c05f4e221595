#pragma once

// The session token in memory, with a count of the writes; `refuse` makes every write fail as a
// locked keyring does, leaving the token as it was; `silent` acts as a keyring that does not
// answer: reads give nothing, writes fail, and it says it is not answering.

#include "Store/SessionTokenStore.h"

class FakeSessionTokenStore : public SessionTokenStore
{
public:
    std::optional<QString> token;
    int saves = 0;
    bool refuse = false;
    bool silent = false;

    std::optional<QString> load() const override
    {
        return token && !token->isEmpty() && !silent ? token : std::nullopt;
    }
    bool answering() const override { return !silent; }
    bool save(const std::optional<QString> &value) override
    {
        ++saves;
        if (refuse || silent)
            return false;
        token = value && !value->isEmpty() ? value : std::nullopt;
        return true;
    }
};
