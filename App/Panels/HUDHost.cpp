/*
 * Collects, in global Qt coordinates, the rectangles the card should avoid: the active window with
 * its controls, and the visible result cards.
 */
#include "HUDHost.h"

#include "ResultBoxPanel.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QScrollArea>
#include <QWidget>

HUDHost::Window HUDHost::windowOf(const QWidget &window)
{
    Window result {window.frameGeometry(), {}};
    for (const QWidget *child : window.findChildren<QWidget *>()) {
        // Child windows such as dialogs have a place of their own on screen and are not part of
        // this one.
        if (!child->isVisible() || child->isWindow())
            continue;
        // A plain scroll area is a frame around controls, not one itself.
        const bool control = qobject_cast<const QAbstractButton *>(child)
            || qobject_cast<const QAbstractSlider *>(child)
            || (child->focusPolicy() != Qt::NoFocus && !qobject_cast<const QScrollArea *>(child));
        if (!control)
            continue;
        // Only the part not clipped by parents counts, so a control scrolled out of view blocks
        // nothing. The region is in the child's own coordinates, hence the shift below.
        const QRect shown = child->visibleRegion().boundingRect();
        if (shown.isEmpty())
            continue;
        result.controls.append(shown.translated(child->mapToGlobal(QPoint(0, 0))));
    }
    return result;
}

std::optional<HUDHost::Window> HUDHost::ourActiveWindow()
{
    const QWidget *window = QApplication::activeWindow();
    // No window is reported while none is active or the active one is a tool window.
    if (!window || !window->isVisible() || window->windowFlags().testFlag(Qt::Tool))
        return std::nullopt;
    return windowOf(*window);
}

QList<QRect> HUDHost::ourResultCards()
{
    QList<QRect> found;
    for (const QWidget *each : QApplication::topLevelWidgets())
        if (qobject_cast<const ResultBoxPanel *>(each) && each->isVisible())
            found << each->frameGeometry();
    return found;
}
