#include "Style/FocusInView.h"

#include <QApplication>
#include <QScrollArea>

namespace {
// Room left round the control, so that its focus ring and a bit of what is next to it show.
constexpr int margin = 16;
} // namespace

namespace FocusInView {

void bringIntoView(QWidget *widget)
{
    if (!widget)
        return;
    // Innermost first: an inner area scrolls the control into its view, an outer one then
    // brings that part of the inner area into its own.
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(up);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget))
            continue;
        // Qt brings a field's text cursor into view, not the field: a box at the lower edge
        // would show its first line and hide the rest and its ring. The whole control shows
        // when it fits; a larger one keeps Qt's way.
        const QRect rect(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
        const QSize view = area->viewport()->size();
        if (rect.width() + 2 * margin <= view.width()
            && rect.height() + 2 * margin <= view.height())
            area->ensureVisible(rect.center().x(), rect.center().y(), rect.width() / 2 + margin,
                                rect.height() / 2 + margin);
        else
            area->ensureWidgetVisible(widget, margin, margin);
    }
}

void install()
{
    static const bool installed = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp,
                         [](QWidget *, QWidget *now) { bringIntoView(now); });
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace FocusInView
