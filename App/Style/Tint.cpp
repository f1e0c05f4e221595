/*
 * Keeps chosen palette roles of a widget in step with a colour that depends on the appearance.
 * `tint` attaches a watcher that is both the widget's child and its event filter; it sets the
 * colour at once, then checks it again on paint, polish and parent-change events.
 */
#include "Style/Tint.h"

#include <QEvent>
#include <QWidget>
#include <vector>

namespace {

class TintWatch : public QObject
{
public:
    // Keeps the address of `color`, not a copy, so the colour must outlive the widget.
    TintWatch(QWidget *widget, const DynamicColor &color,
              std::initializer_list<QPalette::ColorRole> roles)
        : QObject(widget), m_widget(widget), m_color(&color), m_roles(roles)
    {
        apply();
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget
            && (event->type() == QEvent::Paint || event->type() == QEvent::Polish
                || event->type() == QEvent::ParentChange))
            apply();
        // The filter runs before the widget handles the event, so a paint already uses the new
        // colour; false lets the widget go on to handle it.
        return false;
    }

private:
    void apply()
    {
        const QColor wanted = m_color->resolved(m_widget);
        QPalette p = m_widget->palette();
        bool changed = false;
        for (const QPalette::ColorRole role : m_roles)
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                if (p.color(group, role) != wanted) {
                    p.setColor(group, role, wanted);
                    changed = true;
                }
        // Setting a palette asks for a repaint, so doing it unconditionally from a paint event
        // would repaint without end.
        if (changed)
            m_widget->setPalette(p);
    }

    QWidget *m_widget;
    const DynamicColor *m_color;
    std::vector<QPalette::ColorRole> m_roles;
};

} // namespace

void tint(QWidget *widget, const DynamicColor &color,
          std::initializer_list<QPalette::ColorRole> roles)
{
    new TintWatch(widget, color, roles); // owned by `widget`
}
