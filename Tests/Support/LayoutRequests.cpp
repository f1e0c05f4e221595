#include "Support/LayoutRequests.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtTest/QTest>

LayoutRequestCount::LayoutRequestCount(QWidget &root) : m_root(&root)
{
    QCoreApplication::instance()->installEventFilter(this);
}

LayoutRequestCount::~LayoutRequestCount()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

int LayoutRequestCount::during(int milliseconds)
{
    const int before = m_count;
    QTest::qWait(milliseconds);
    return m_count - before;
}

bool LayoutRequestCount::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && m_root && watched->isWidgetType()) {
        const auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_root || m_root->isAncestorOf(widget))
            ++m_count;
    }
    return false;
}
