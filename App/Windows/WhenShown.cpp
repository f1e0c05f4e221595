/*
 * Runs an action on each Show event of one widget, through an event filter that is the widget's
 * child and so goes with it. The filter returns false, so the widget still handles the event.
 */
#include "Windows/WhenShown.h"

#include <QEvent>

namespace {

class ShowWatch : public QObject
{
public:
    ShowWatch(QWidget *widget, std::function<void()> action)
        : QObject(widget), m_action(std::move(action))
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            m_action();
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

void whenShown(QWidget *widget, std::function<void()> action)
{
    new ShowWatch(widget, std::move(action)); // owned by `widget`
}
