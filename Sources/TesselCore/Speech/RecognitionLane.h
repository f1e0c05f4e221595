#pragma once

// One recognition at a time on a recogniser, in order of arrival: a caller takes a turn, runs
// its recognition and gives the turn back by dropping it. A recogniser's serial executor for
// callers that would otherwise start several recognitions at once. Thread-safe; a waiting
// caller resumes on the thread where it began to wait.

#include "Support/Async.h"

#include <deque>
#include <memory>
#include <mutex>

class RecognitionLane
{
public:
    // Holds the lane until destroyed (or moved from).
    class Turn
    {
    public:
        Turn() = default;
        Turn(Turn &&) noexcept = default;
        Turn &operator=(Turn &&other) noexcept;
        ~Turn();

        struct State; // the lane's queue, opaque

    private:
        friend class RecognitionLane;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) { }
        std::shared_ptr<State> m_state;
    };

    RecognitionLane();

    // Waits until every earlier turn has been given back. Cancelling the token while waiting
    // throws Cancelled and leaves the queue.
    QCoro::Task<Turn> take(CancelToken cancel = {});

    // Turns held or waited for.
    int queued() const;

private:
    std::shared_ptr<Turn::State> m_state;
};
