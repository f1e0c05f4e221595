#pragma once

// SIGTERM and SIGINT as a call on the event loop's thread: the handler only writes to a pipe,
// which the loop watches.

#include <QObject>
#include <functional>

class QSocketNotifier;

class StopSignals : public QObject
{
public:
    // `stop` runs once, on this thread, for the first of the two signals.
    explicit StopSignals(std::function<void(int signal)> stop, QObject *parent = nullptr);
    ~StopSignals() override;

private:
    std::function<void(int)> m_stop;
    QSocketNotifier *m_notifier = nullptr;
    bool m_stopped = false;
};
