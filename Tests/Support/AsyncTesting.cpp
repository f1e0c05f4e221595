/*
 * Spins the calling thread's event loop in short rounds until a condition holds or time runs out,
 * so coroutines woken by events can move on. Deferred deletions are sent explicitly, as
 * processEvents alone may leave them pending.
 */
#include "AsyncTesting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace AsyncTesting {

bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // Asked once more, as the condition may have come true since the loop tested it.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

bool runWhileProgressing(const std::function<bool()> &condition,
                         const std::function<qint64()> &progress, int idleMs)
{
    qint64 last = progress();
    QDeadlineTimer idle(idleMs);
    while (!condition()) {
        if (const qint64 now = progress(); now != last) {
            last = now;
            // Only a changed count restarts the idle time, so total running time has no limit.
            idle.setRemainingTime(idleMs);
        } else if (idle.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

} // namespace AsyncTesting
