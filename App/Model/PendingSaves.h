#pragma once

// While SaveProblems reports something the user keeps as unsaved, asks every store that holds a
// write it could not make to make it again, every retrySeconds, so that it reaches the disk once
// there is room again without waiting for the next change of that store. Main thread only.

#include "Model/RepeatingTimer.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class Clock;
class SaveProblems;

class PendingSaves : public QObject
{
    Q_OBJECT

public:
    static constexpr double retrySeconds = 5;

    // `retries`: each writes what its store holds unwritten (nothing when it holds nothing).
    PendingSaves(std::shared_ptr<Clock> clock, std::vector<std::function<void()>> retries,
                 SaveProblems &problems, QObject *parent = nullptr);
    ~PendingSaves() override;

    bool retrying() const { return m_timer != nullptr; }

private:
    void follow();
    void retry();

    std::shared_ptr<Clock> m_clock;
    std::vector<std::function<void()>> m_retries;
    SaveProblems &m_problems;
    std::unique_ptr<RepeatingTimer> m_timer;
};
