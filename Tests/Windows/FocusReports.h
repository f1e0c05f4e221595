#pragma once

// The accessible objects of this process's own tree (Qt's, before the bus) that report the focus,
// each named by its role and name.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QStringList>
#include <QWidget>

namespace FocusReports {

// An accessible object by its role and name.
inline QString described(QAccessibleInterface *object)
{
    return QStringLiteral("%1 “%2”").arg(int(object->role())).arg(object->text(QAccessible::Name));
}

// The accessible objects of `window` that report the focus, by role and name.
inline QStringList focusedObjects(QWidget &window)
{
    QStringList found;
    QList<QAccessibleInterface *> queue {QAccessible::queryAccessibleInterface(&window)};
    int visited = 0;
    while (!queue.isEmpty() && ++visited < 5000) {
        QAccessibleInterface *each = queue.takeFirst();
        if (!each || !each->isValid())
            continue;
        if (each->state().focused)
            found << described(each);
        for (int i = 0; i < each->childCount(); ++i)
            queue << each->child(i);
    }
    return found;
}

// The objects that report the focus of `widget`: its own, or the item in it that has it.
inline QStringList focusReportedBy(QWidget *widget)
{
    QStringList found;
    QAccessibleInterface *own = QAccessible::queryAccessibleInterface(widget);
    if (!own)
        return found;
    QAccessibleInterface *inner = own->focusChild();
    for (QAccessibleInterface *each : {own, inner == own ? nullptr : inner})
        if (each && each->isValid() && each->state().focused)
            found << described(each);
    return found;
}

} // namespace FocusReports
