#include "Style/FocusEvents.h"

#include <QAccessible>
#include <QTimer>

namespace {

// The object the current change of the focus has named; cleared once the event loop turns, so
// that the same control taking the focus again later (its window activated anew) is said again.
QAccessible::Id named = 0;

void handle(QAccessibleEvent *event);

// Qt's own handling of an event: the platform bridge, reached while no handler is installed.
void forward(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&handle);
}

// The item a widget draws itself that holds its focus, else `face` itself.
QAccessibleInterface *focusedItem(QAccessibleInterface *face)
{
    QAccessibleInterface *item = face->focusChild();
    if (item && item != face && !item->object() && item->parent() == face)
        return item;
    return face;
}

void handle(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::Focus || !QAccessible::isActive()) {
        forward(event);
        return;
    }
    QAccessibleInterface *face = event->accessibleInterface();
    if (!face) {
        forward(event);
        return;
    }
    QAccessibleInterface *target = event->child() < 0 ? focusedItem(face) : face;
    const QAccessible::Id id = QAccessible::uniqueId(target);
    if (id == named)
        return;
    if (!named)
        QTimer::singleShot(0, [] { named = 0; });
    named = id;
    if (target == face) {
        forward(event);
        return;
    }
    QAccessibleEvent itemEvent(target, QAccessible::Focus);
    forward(&itemEvent);
}

} // namespace

namespace FocusEvents {

void install()
{
    static const bool installed = [] {
        QAccessible::installUpdateHandler(&handle);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace FocusEvents
