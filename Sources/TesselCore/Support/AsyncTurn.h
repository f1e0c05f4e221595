#pragma once

// One holder at a time of something only one coroutine may use (a warm page, a child's one
// request), on one thread. A coroutine waits for its turn; when a turn ends, every waiter looks
// again and the first to run takes it.

#include "AsyncCancel.h"

#include <QPromise>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

class AsyncTurn
{
public:
    // Returns holding the turn; throws Cancelled (holding nothing) when `cancel` comes first.
    QCoro::Task<> take(CancelToken cancel);
    // Gives the turn up and wakes every waiter.
    void end();

    bool taken() const { return m_taken; }
    bool anyWaiting() const { return !m_waiting.empty(); }

private:
    bool m_taken = false;
    std::vector<std::shared_ptr<QPromise<void>>> m_waiting;
};
