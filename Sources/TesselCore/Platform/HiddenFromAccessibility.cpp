#include "HiddenFromAccessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

constexpr char hiddenProperty[] = "parloHiddenFromAccessibility";

class HiddenElement final : public QAccessibleWidget
{
public:
    explicit HiddenElement(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) { }

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = true;
        state.offscreen = true;
        return state;
    }
};

// Asked before the toolkit's own factories (the last one installed is asked first), so the web
// view's tree of its page is never made.
QAccessibleInterface *hiddenFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->window()->property(hiddenProperty).toBool())
        return nullptr;
    return new HiddenElement(widget);
}

} // namespace

namespace HiddenFromAccessibility {

void hide(QWidget &window)
{
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFactory);
        return true;
    }();
    Q_UNUSED(installed);
    window.setProperty(hiddenProperty, true);
}

} // namespace HiddenFromAccessibility
