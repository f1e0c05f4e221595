#pragma once

// The session token in memory, with a count of the writes; `refuse` makes every write fail as a
// locked keyring does, leaving the token as it was; `silent` acts as a keyring that does not
// answer: reads give nothing, writes fail, and it says it is not answering. With `clock` set,
// the awaited reads and writes answer only after `answerAfter` seconds of it (a slow keyring; a
// hung one while the test lets less pass); a deletion takes the token out of `load` at once.

#include "Store/SessionTokenStore.h"
#include "Support/Async.h"

class FakeSessionTokenStore : public SessionTokenStore
{
public:
    std::optional<QString> token;
    int saves = 0;
    int awaitedReads = 0;
    bool refuse = false;
    bool silent = false;
    double answerAfter = 0;
    std::shared_ptr<Clock> clock;

    std::optional<QString> load() const override
    {
        return token && !token->isEmpty() && !silent ? token : std::nullopt;
    }
    QCoro::Task<std::optional<QString>> loadAwaited() override
    {
        ++awaitedReads;
        co_await delay();
        co_return load();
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
    QCoro::Task<bool> saveAwaited(std::optional<QString> value) override
    {
        if (!value || value->isEmpty())
            token.reset();
        co_await delay();
        co_return save(value);
    }

private:
    // The keyring's delay.
    QCoro::Task<> delay()
    {
        if (clock && answerAfter > 0)
            co_await Async::sleep(answerAfter, {}, clock);
    }
};
