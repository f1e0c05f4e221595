#pragma once

// Time for everything that waits: the real clock, and a virtual clock that tests advance by
// hand so that retries, deadlines, caps and timers never sleep for real.

#include <QDateTime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// A started timer; destroying it stops it. Destroy it on the thread that started it.
class ClockTimer
{
public:
    virtual ~ClockTimer() = default;
};

class Clock
{
public:
    virtual ~Clock() = default;

    // Seconds on a monotonic scale with an arbitrary origin: for durations.
    virtual double now() const = 0;
    // The wall-clock time, in UTC.
    virtual QDateTime date() const = 0;
    // Calls `fire` once, after `seconds`, on the thread that calls start (which needs an event
    // loop for the real clock). Zero, negative and not-a-number waits fire as soon as possible;
    // an infinite wait (for the real clock, one of more than 10^10 seconds) never fires.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> start(double seconds,
                                                            std::function<void()> fire)
        = 0;

    static std::shared_ptr<Clock> real();
};

// Time stands still until `advance` moves it. Timers fire during `advance`, in the order of
// their due times (ties in the order they were started), each with `now` set to its due time;
// between firings the current thread's pending events run, so that the tasks a timer wakes can
// go on and start new timers before later ones fire. Use it from one thread.
class VirtualClock : public Clock
{
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));

    double now() const override;
    QDateTime date() const override;
    std::unique_ptr<ClockTimer> start(double seconds, std::function<void()> fire) override;

    void advance(double seconds);
    // Runs the current thread's pending events until none are left (bounded).
    static void settle();

    int pendingTimers() const;
    std::optional<double> nextDue() const;

private:
    class Timer;
    struct Entry
    {
        double due;
        std::function<void()> fire;
    };
    using Key = std::pair<double, quint64>; // due time, then start order

    void stop(const Key &key);

    mutable std::mutex m_mutex;
    double m_now = 0;
    QDateTime m_origin;
    quint64 m_sequence = 0;
    std::map<Key, std::function<void()>> m_timers;
};
