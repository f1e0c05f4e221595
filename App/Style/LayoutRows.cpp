#include "Style/LayoutRows.h"

#include <QLayout>
#include <QWidget>

namespace LayoutRows {

void discardLater(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

namespace {

// The controls Tab reaches in `layout`, in its order, nested layouts and widgets' own included.
void collect(const QLayout *layout, QList<QWidget *> &controls)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (const QLayout *inner = item->layout()) {
            collect(inner, controls);
            continue;
        }
        // Hidden controls too: Tab passes them by, and one that shows later is in its place.
        QWidget *widget = item->widget();
        if (!widget)
            continue;
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
            controls << widget;
        else if (const QLayout *own = widget->layout())
            collect(own, controls);
    }
}

} // namespace

void tabInLayoutOrder(QWidget *container)
{
    if (!container->layout())
        return;
    QList<QWidget *> controls;
    collect(container->layout(), controls);
    for (qsizetype i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
}

} // namespace LayoutRows
