#pragma once

#include <QObject>

// Whether the pointer is over the floating bar's hot zone; the controller writes it, the bar
// view shows its hint from it.
class PillHover : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering)
    {
        if (hovering == m_hovering)
            return;
        m_hovering = hovering;
        emit isHoveringChanged(hovering);
    }

signals:
    void isHoveringChanged(bool hovering);

private:
    bool m_hovering = false;
};
