#pragma once

// Waits, within a bound, for the desktop to reach a state that other processes bring about
// (events travel between processes), without running this thread's event loop.

#include <QDeadlineTimer>
#include <QThread>

template<typename F> bool eventually(F condition, int milliseconds = 30000)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}
