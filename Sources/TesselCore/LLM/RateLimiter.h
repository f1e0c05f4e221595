#pragma once

// Keeps the completion requests sent for each model within a number per sliding minute by
// making callers wait until the window has room.

#include "Support/Async.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class RateLimiter
{
public:
    using Limits = std::map<QString, int>;

    explicit RateLimiter(Limits limits, std::shared_ptr<Clock> clock = Clock::real());

    // Returns once a request for `model` may be sent, and records it as sent then. Cannot fail;
    // it does not end early when the caller is cancelled, since the slot must still be counted.
    // The caller keeps the limiter alive (it is held by shared_ptr) until this returns.
    QCoro::Task<> acquire(QString model);

    // The send times recorded for `model`, oldest first, on the clock's scale.
    std::vector<double> history(const QString &model) const;

    static const Limits &defaultLimits();
    // One limiter for the whole process, with the default limits.
    static std::shared_ptr<RateLimiter> shared();

    static constexpr int unlistedLimit = 5;
    static constexpr double window = 60;
    static constexpr double margin = 0.05; // added to every wait, and the shortest wait

private:
    // Records a send and gives 0 when the window has room, else the seconds to wait.
    double tryTake(const QString &model, int limit);

    const Limits m_limits;
    const std::shared_ptr<Clock> m_clock;
    mutable std::mutex m_mutex;
    std::map<QString, std::vector<double>> m_history;
};
