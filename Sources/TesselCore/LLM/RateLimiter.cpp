/*
 * Hands out send slots per model from a sliding 60-second window. acquire() looks up the model's
 * limit and loops over tryTake(), sleeping for whatever wait it reports. tryTake() tests for room
 * and records the send under one lock, so two callers cannot take the same slot.
 */
#include "RateLimiter.h"

#include <algorithm>

RateLimiter::RateLimiter(Limits limits, std::shared_ptr<Clock> clock)
    : m_limits(std::move(limits)), m_clock(std::move(clock))
{ }

const RateLimiter::Limits &RateLimiter::defaultLimits()
{
    static const Limits limits {
        {QStringLiteral("gemini-3.5-flash-lite"), 14},
        {QStringLiteral("gemini-3.8-flash"), 5},
    };
    return limits;
}

std::shared_ptr<RateLimiter> RateLimiter::shared()
{
    static const auto limiter = std::make_shared<RateLimiter>(defaultLimits());
    return limiter;
}

double RateLimiter::tryTake(const QString &model, int limit)
{
    // Times come from a monotonic clock, so setting the system clock back cannot stretch a wait.
    const double now = m_clock->now();
    std::lock_guard lock(m_mutex);
    auto &sent = m_history[model];
    std::erase_if(sent, [now](double at) { return now - at >= window; });
    if (qsizetype(sent.size()) < limit) {
        sent.push_back(now);
        return 0;
    }
    // The oldest send is the next to leave the window: if it was sent 42 s ago, the wait is 60 -
    // 42 + 0.05 = 18.05 s.
    return std::max(window - (now - sent.front()) + margin, margin);
}

QCoro::Task<> RateLimiter::acquire(QString model)
{
    const auto found = m_limits.find(model);
    // A limit below 1 would never let anything through: it counts as 1.
    const int limit = std::max(found == m_limits.end() ? unlistedLimit : found->second, 1);
    const std::shared_ptr<Clock> clock = m_clock;
    // Waiting reserves nothing: another caller may take the freed slot first, so each wake-up
    // tries again.
    for (;;) {
        const double wait = tryTake(model, limit);
        if (wait == 0)
            co_return;
        co_await Async::sleep(wait, {}, clock);
    }
}

std::vector<double> RateLimiter::history(const QString &model) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_history.find(model);
    return found == m_history.end() ? std::vector<double> {} : found->second;
}
