#pragma once

// The one test double of PendingSignOuts: the kept sign-outs in memory, with counts of the loads
// and saves; `refuse` makes every save fail as a locked keyring does, leaving what was kept.

#include "Store/PendingSignOuts.h"

class FakePendingSignOuts : public PendingSignOuts
{
public:
    std::vector<Entry> entries;
    int loads = 0;
    int saves = 0;
    bool refuse = false;

    QCoro::Task<std::vector<Entry>> load() override
    {
        ++loads;
        co_return entries;
    }
    QCoro::Task<bool> save(std::vector<Entry> kept) override
    {
        ++saves;
        if (refuse)
            co_return false;
        entries = std::move(kept);
        co_return true;
    }
};
