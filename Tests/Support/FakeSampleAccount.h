#pragma once

// The one test double of SampleAccount: consent and the session are plain fields a test may
// change; every batch is counted and passed to `deliver` when one is set (it may take time on
// the clock or fail), else taken at once.

#include "Account/SampleAccount.h"

#include <functional>

class FakeSampleAccount : public SampleAccount
{
public:
    bool sharesSamples() const override { return sharing; }
    std::optional<Session> sampleSession() const override { return session; }
    QCoro::Task<> sendSamples(QString token, std::vector<DictationSample> batch) override
    {
        ++batches;
        if (deliver) {
            auto delivering = deliver(std::move(token), std::move(batch));
            co_await delivering;
        }
    }

    bool sharing = true;
    std::optional<Session> session;
    std::function<QCoro::Task<>(QString token, std::vector<DictationSample> batch)> deliver;
    int batches = 0;
};
