#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <thread>

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C) into an orderly quit of the
// event loop, so that the work done at quit (unmuting the speaker) also runs then. The orderly
// quit gets orderlyLimitMs: a main thread still busy then (with its start, or a wait at the end)
// does not hold the process, which ends at once and takes the built-in service along. A second
// signal ends it at once. One instance, alive while the event loop runs.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr int orderlyLimitMs = 700;
    // The exit status of a process the limit or a second signal ended: the work done at quit may
    // not have run, which the status and the log line say (a supervisor or script can tell).
    static constexpr int cutShortStatus = 3;

    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // What is left of the limit (orderlyLimitMs, plus any extension) since the signal to quit;
    // all of it when none came (a quit from the menu), none once it has run out.
    static int remainingMs();
    // Gives the orderly quit `ms` more, once: a dictation still heard or recognised at quit gets
    // the time to reach its words without taking it from the rest of the quit.
    static void extend(int ms);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::thread m_watchdog;
};
