#pragma once

// Runs a callback every `interval` seconds on a Clock (the real one, or a VirtualClock in
// tests) until it is stopped or destroyed. Main thread only.

#include "Support/AsyncClock.h"

#include <functional>
#include <memory>

class RepeatingTimer
{
public:
    RepeatingTimer(std::shared_ptr<Clock> clock, double interval, std::function<void()> fire);
    RepeatingTimer(const RepeatingTimer &) = delete;
    RepeatingTimer &operator=(const RepeatingTimer &) = delete;

    double interval() const { return m_interval; }

private:
    void arm();

    std::shared_ptr<Clock> m_clock;
    double m_interval;
    std::function<void()> m_fire;
    std::unique_ptr<ClockTimer> m_timer;
};
