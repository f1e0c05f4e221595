/*
 * Counts LayoutRequest events through a filter on the application object, and settles() polls that
 * count while the event loop runs.
 */
#include "Support/LayoutRequests.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtTest/QTest>

LayoutRequestCount::LayoutRequestCount(QWidget &root) : m_root(&root)
{
    // Filtering at the application also catches child widgets added later.
    QCoreApplication::instance()->installEventFilter(this);
}

LayoutRequestCount::~LayoutRequestCount()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool LayoutRequestCount::settles(int quietTurns, int timeoutMs)
{
    // Each check follows a turn of the event loop; a busy machine only makes the turns slower.
    int seen = m_count;
    // A new request starts the quiet run again, so only consecutive quiet checks add up.
    int quiet = 0;
    return QTest::qWaitFor(
        [&] {
            if (m_count != seen) {
                seen = m_count;
                quiet = 0;
                return false;
            }
            return ++quiet >= quietTurns;
        },
        timeoutMs);
}

// Once the root is destroyed, m_root is null and counting stops. Returning false lets the event go
// on to its receiver.
bool LayoutRequestCount::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && m_root && watched->isWidgetType()) {
        const auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_root || m_root->isAncestorOf(widget))
            ++m_count;
    }
    return false;
}
