#pragma once

// The session token in memory, with a count of the writes.

#include "Store/SessionTokenStore.h"

class FakeSessionTokenStore : public SessionTokenStore
{
public:
    std::optional<QString> token;
    int saves = 0;

    std::optional<QString> load() const override
    {
        return token && !token->isEmpty() ? token : std::nullopt;
    }
    void save(const std::optional<QString> &value) override
    {
        ++saves;
        token = value && !value->isEmpty() ? value : std::nullopt;
    }
};
