#pragma once

// While SaveProblems reports something the user keeps as unsaved, asks every store that holds a
// write it could not make to make it again, every retrySeconds, so that it reaches the disk once
// there is room again without waiting for the next change of that store. The timer lives on the
// main thread; the writes of stores that lock themselves go to the stores' worker, so that a
// slow or full disk never holds the main loop.

#include "Model/RepeatingTimer.h"

#include <QFuture>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class Clock;
class QThreadPool;
class SaveProblems;

class PendingSaves : public QObject
{
    Q_OBJECT

public:
    static constexpr double retrySeconds = 5;

    // Each retry writes what its store holds unwritten (nothing when it holds nothing).
    struct Retries
    {
        std::vector<std::function<void()>> onWorker; // stores safe on any thread
        std::vector<std::function<void()>> onMainThread; // stores the main thread also uses as is
    };

    PendingSaves(std::shared_ptr<Clock> clock, Retries retries, SaveProblems &problems,
                 QObject *parent = nullptr);
    // Waits for a retry under way: the stores' folders may go with the owner.
    ~PendingSaves() override;

    bool retrying() const { return m_timer != nullptr; }

    // The thread the stores write on away from the main thread, one write at a time.
    static QThreadPool &storesWorker();

private:
    void follow();
    void retry();

    std::shared_ptr<Clock> m_clock;
    Retries m_retries;
    SaveProblems &m_problems;
    std::unique_ptr<RepeatingTimer> m_timer;
    QFuture<void> m_running;
};
