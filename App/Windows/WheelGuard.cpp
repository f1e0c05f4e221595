/*
 * Keeps the wheel from changing combo boxes, spin boxes and sliders that lack the keyboard focus.
 * One event filter, a child of the scroll area, watches the viewport and, recursively, the widgets
 * below it; child events lead it to widgets added later. A wheel event over an unfocused control
 * is stopped, and a copy goes to the viewport.
 */
#include "Windows/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

bool isValueControl(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || (qobject_cast<const QAbstractSlider *>(widget)
            && !qobject_cast<const QScrollBar *>(widget));
}

class WheelGuard : public QObject
{
public:
    explicit WheelGuard(QAbstractScrollArea *area) : QObject(area), m_area(area)
    {
        watch(area->viewport());
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        // ChildAdded can arrive while the child's constructor still runs, when casts see only a
        // plain QWidget; by ChildPolished its real type is known.
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                watch(child);
            return false;
        case QEvent::Wheel: {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (!widget || !isValueControl(widget) || widget->hasFocus() || !m_area)
                return false;
            // The form scrolls instead, as if the control were not there.
            auto *wheel = static_cast<QWheelEvent *>(event);
            QWidget *viewport = m_area->viewport();
            const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
            QWheelEvent scroll(at, wheel->globalPosition(), wheel->pixelDelta(),
                               wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                               wheel->phase(), wheel->inverted(), wheel->source(),
                               wheel->pointingDevice());
            // The viewport is watched too, so the copy passes this filter again, which lets it
            // through because the viewport is no value control.
            QCoreApplication::sendEvent(viewport, &scroll);
            return true;
        }
        default:
            return false;
        }
    }

private:
    void watch(QWidget *widget)
    {
        widget->installEventFilter(this); // once: installing again only moves it first
        // The whole mask is compared because the policies share bits: StrongFocus (11) &
        // WheelFocus (15) gives 11, not zero but not WheelFocus either.
        if (isValueControl(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        for (QObject *child : widget->children())
            if (auto *inner = qobject_cast<QWidget *>(child))
                watch(inner);
    }

    QPointer<QAbstractScrollArea> m_area;
};

} // namespace

void guardWheel(QAbstractScrollArea *area)
{
    new WheelGuard(area); // owned by `area`
}
