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
        if (area && area->widget() && area->widget()->isAncestorOf(widget))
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
