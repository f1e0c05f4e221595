#include "Panels/ResultBoxPanel.h"

#include "Panels/X11PanelWindow.h"

#include <QVBoxLayout>

ResultBoxPanel::ResultBoxPanel() : m_window(new X11PanelWindow(this, true))
{
    setObjectName(QStringLiteral("ResultBoxPanel"));
    setWindowTitle(QStringLiteral("Parlo result"));
    setAutoFillBackground(false);
    // It may take the keyboard, but only when asked (the editor) or clicked (the card).
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    resize(defaultWidth, defaultHeight);
}

void ResultBoxPanel::setContentView(QWidget *view)
{
    removeContentView();
    m_view = view;
    view->setParent(this);
    layout()->addWidget(view);
    view->show();
}

void ResultBoxPanel::removeContentView()
{
    if (!m_view)
        return;
    QWidget *old = m_view;
    m_view = nullptr;
    layout()->removeWidget(old);
    // Hidden now so that its timers stop; deleted once the slot that asked has returned.
    old->hide();
    old->deleteLater();
}
