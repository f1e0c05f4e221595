/*
 * Stretches the hosted card view over the whole window and cuts the window to the matching rounded
 * rectangle, both again after every resize. Click-through is set and read through the X11 helper,
 * so the panel keeps no copy of it.
 */
#include "HUDPanel.h"

#include "HUDView.h"
#include "X11PanelWindow.h"

#include <QPainterPath>

HUDPanel::HUDPanel() : m_window(new X11PanelWindow(this))
{
    setObjectName(QStringLiteral("HUDPanel"));
    setWindowTitle(QStringLiteral("Parlo card"));
    resize(initialWidth, initialHeight);
    setAutoFillBackground(false);
    m_window->setClickThrough(true);
}

void HUDPanel::setContentView(HUDView *view)
{
    m_view = view;
    view->setParent(this);
    fitContent();
}

void HUDPanel::setIgnoresMouseEvents(bool ignores)
{
    m_window->setClickThrough(ignores);
}

bool HUDPanel::ignoresMouseEvents() const
{
    return m_window->isClickThrough();
}

void HUDPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitContent();
}

void HUDPanel::fitContent()
{
    // The panel can be resized before it has a view; the window's shape is set either way.
    if (m_view)
        m_view->setGeometry(rect());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), HUDView::cornerRadius, HUDView::cornerRadius);
    m_window->setShape(shape);
}
