#include "Model/RepeatingTimer.h"

RepeatingTimer::RepeatingTimer(std::shared_ptr<Clock> clock, double interval,
                               std::function<void()> fire)
    : m_clock(std::move(clock)), m_interval(interval), m_fire(std::move(fire))
{
    arm();
}

void RepeatingTimer::arm()
{
    m_timer = m_clock->start(m_interval, [this] {
        // Re-armed first, so a callback that stops the timer (by destroying it) stays safe.
        const auto fire = m_fire;
        arm();
        fire();
    });
}
