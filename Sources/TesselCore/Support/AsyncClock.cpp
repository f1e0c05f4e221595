/*
 * Runs a callback once after a delay, in real time through a QTimer or in simulated time that
 * moves only through advance. Either start returns a handle whose destruction cancels the
 * callback. Virtual timers wait in a map sorted by due time, from which advance takes them one by
 * one. A mutex guards that map and the time, and is released before a callback runs, so the
 * callback can start or stop timers itself.
 */
#include "AsyncClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace {

// A QTimer can wait at most about 24 days; longer waits re-arm until the due time.
constexpr double longestArm = 86400;
constexpr double longestFinite = 1e10;

class RealTimer : public ClockTimer
{
public:
    RealTimer(double seconds, std::function<void()> fire)
        : m_fire(std::move(fire)), m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        const double wait = std::isnan(seconds) ? 0 : std::max(seconds, 0.0);
        // Beyond a few centuries the due time would not fit the steady clock: never due.
        m_infinite = wait > longestFinite;
        m_due = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(m_infinite ? 0 : wait));
        QObject::connect(m_timer, &QTimer::timeout, [this] { arm(); });
        arm(true);
    }

    ~RealTimer() override
    {
        // Deleted later: this may run inside the timer's own timeout signal.
        m_timer->disconnect();
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    // Waits in steps of at most a day: 200000 seconds become 86400, 86400 and about 27200. With
    // `first` set, even a zero wait goes through the QTimer, so the callback never runs inside the
    // constructor, before the caller holds the handle.
    void arm(bool first = false)
    {
        if (m_infinite) {
            m_timer->start(std::chrono::milliseconds(qint64(longestArm * 1000)));
            return;
        }
        const auto left = std::chrono::duration<double>(m_due - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !first) {
            // Moved to a local because the callback may destroy this timer; no member is touched
            // after the call.
            auto fire = std::move(m_fire);
            m_fire = nullptr;
            if (fire)
                fire();
            return;
        }
        // Round up so that the timer never fires before the due time.
        const double ms = std::ceil(std::min(std::max(left.count(), 0.0), longestArm) * 1000);
        m_timer->start(std::chrono::milliseconds(qint64(ms)));
    }

    std::function<void()> m_fire;
    QTimer *m_timer;
    std::chrono::steady_clock::time_point m_due;
    bool m_infinite = false;
};

class RealClock : public Clock
{
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    QDateTime date() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<ClockTimer> start(double seconds, std::function<void()> fire) override
    {
        return std::make_unique<RealTimer>(seconds, std::move(fire));
    }
};

} // namespace

std::shared_ptr<Clock> Clock::real()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

class VirtualClock::Timer : public ClockTimer
{
public:
    Timer(VirtualClock *clock, Key key) : m_clock(clock), m_key(key) { }
    // The handle holds a plain pointer, so the clock must outlive it.
    ~Timer() override { m_clock->stop(m_key); }

private:
    VirtualClock *m_clock;
    Key m_key;
};

VirtualClock::VirtualClock(QDateTime start) : m_origin(std::move(start)) { }

double VirtualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

QDateTime VirtualClock::date() const
{
    std::lock_guard lock(m_mutex);
    return m_origin.addMSecs(qint64(std::llround(m_now * 1000)));
}

std::unique_ptr<ClockTimer> VirtualClock::start(double seconds, std::function<void()> fire)
{
    std::lock_guard lock(m_mutex);
    const double wait = std::isnan(seconds) ? 0 : std::max(seconds, 0.0);
    // The sequence number keeps keys unique when due times are equal. An infinite wait gives an
    // infinite due time, which sorts last and which no finite advance reaches.
    const Key key {m_now + wait, m_sequence++};
    m_timers.emplace(key, std::move(fire));
    return std::make_unique<Timer>(this, key);
}

void VirtualClock::stop(const Key &key)
{
    std::lock_guard lock(m_mutex);
    // Finds nothing when the timer has already fired, since advance removes the entry first.
    m_timers.erase(key);
}

void VirtualClock::advance(double seconds)
{
    settle();
    double target;
    {
        std::lock_guard lock(m_mutex);
        // Fixed before the loop. In advance(10) from 0, a timer firing at 3 that starts one of 4
        // seconds sees it fire at 7 in the same call; one of 8 seconds, due at 11, stays pending.
        target = m_now + std::max(seconds, 0.0);
    }
    for (;;) {
        std::function<void()> fire;
        {
            std::lock_guard lock(m_mutex);
            if (m_timers.empty() || m_timers.begin()->first.first > target)
                break;
            auto first = m_timers.begin();
            m_now = std::max(m_now, first->first.first);
            fire = std::move(first->second);
            m_timers.erase(first);
        }
        if (fire)
            fire();
        settle();
    }
    {
        std::lock_guard lock(m_mutex);
        // A callback may itself call advance and move past this target; the time must not go back.
        m_now = std::max(m_now, target);
    }
    settle();
}

void VirtualClock::settle()
{
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    // The bound ends the loop even when events keep posting new ones. Without a dispatcher, one
    // round of posted events is all that runs.
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
}

int VirtualClock::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    return int(m_timers.size());
}

std::optional<double> VirtualClock::nextDue() const
{
    std::lock_guard lock(m_mutex);
    if (m_timers.empty())
        return std::nullopt;
    return m_timers.begin()->first.first;
}
