#include "Shell/MenuBarIcon.h"

#include "Shell/MenuRows.h"
#include "Style/TrayIcons.h"
#include "Tessel.h"

#include <QMenu>
#include <QTimer>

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
    // Drawn once, on a later turn: drawing a symbol takes milliseconds the key release would
    // otherwise wait for before its speech is recognised.
    QTimer::singleShot(0, this, [this] {
        for (const auto state : {DictationState::Kind::recording,
                                 DictationState::Kind::transcribing, DictationState::Kind::error})
            icon(menuBarSymbol(state));
    });
}

const QIcon &MenuBarIcon::icon(const QString &symbol)
{
    auto drawn = m_icons.constFind(symbol);
    if (drawn == m_icons.constEnd())
        drawn = m_icons.insert(symbol, TrayIcons::icon(symbol));
    return *drawn;
}

void MenuBarIcon::showState(DictationState::Kind state)
{
    const QString symbol = menuBarSymbol(state);
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    m_tray.setIcon(icon(symbol));
}
