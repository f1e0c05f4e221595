#include "Shell/MenuBarIcon.h"

#include "Shell/MenuRows.h"
#include "Style/TrayIcons.h"
#include "Tessel.h"

#include <QMenu>

MenuBarIcon::MenuBarIcon(QMenu *menu, QObject *parent) : QObject(parent)
{
    m_tray.setContextMenu(menu);
    m_tray.setToolTip(Tessel::name);
    // A left click opens the same menu as the right click, as a menu-bar item does.
    connect(&m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger && m_tray.contextMenu())
                    m_tray.contextMenu()->popup(QCursor::pos());
            });
    showState(DictationState::Kind::idle);
    m_tray.show();
}

void MenuBarIcon::showState(DictationState::Kind state)
{
    const QString symbol = menuBarSymbol(state);
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    m_tray.setIcon(TrayIcons::icon(symbol));
}
