#pragma once

// What the sample uploader asks of the account before every sample and every request: whether
// the user agreed to share, the signed-in session, and the delivery of one batch. The account
// model answers in the application; a test hands in its double (FakeSampleAccount). Main thread
// only.

#include "DictationSample.h"
#include "Support/Async.h"

#include <QString>
#include <optional>
#include <vector>

class SampleAccount
{
public:
    // The signed-in account: its session token and the account's e-mail address.
    struct Session
    {
        QString token;
        QString account;
        bool operator==(const Session &) const = default;
    };

    virtual ~SampleAccount() = default;

    // The user agreed to share samples.
    virtual bool sharesSamples() const = 0;
    // The stored session; none while signed out (no token or no account).
    virtual std::optional<Session> sampleSession() const = 0;
    // Delivers one batch with the token of the account it was recorded under; fails with the
    // service's failure.
    virtual QCoro::Task<> sendSamples(QString token, std::vector<DictationSample> batch) = 0;
};
