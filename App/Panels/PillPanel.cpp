/*
 * Hands the window's behaviour to X11PanelWindow, which also holds the click-through state that
 * the panel reports.
 */
#include "PillPanel.h"

#include "PillView.h"
#include "X11PanelWindow.h"

PillPanel::PillPanel() : m_window(new X11PanelWindow(this))
{
    setObjectName(QStringLiteral("PillPanel"));
    setWindowTitle(QStringLiteral("Parlo bar"));
    setFixedSize(width, height);
    // The view draws its own shadow; without a compositor the mask leaves only the capsule.
    setAutoFillBackground(false);
    m_window->setClickThrough(true);
}

void PillPanel::setContentView(PillView *view)
{
    m_view = view;
    // Reparenting makes the panel the view's owner in Qt's object tree.
    view->setParent(this);
    view->setGeometry(0, 0, width, height);
    // The view also emits this during its size animation, so the window's shape follows the bar as
    // it grows.
    connect(view, &PillView::shapeChanged, this, [this] {
        if (m_view)
            m_window->setShape(m_view->shape());
    });
    m_window->setShape(view->shape());
}

void PillPanel::setIgnoresMouseEvents(bool ignores)
{
    m_window->setClickThrough(ignores);
}

bool PillPanel::ignoresMouseEvents() const
{
    return m_window->isClickThrough();
}
