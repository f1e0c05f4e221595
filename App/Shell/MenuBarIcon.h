#pragma once

#include "Dictation/DictationState.h"

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

// The tray item: its symbol follows the dictation controller's state; its menu is the
// MenuContent's. Where the desktop has no tray the item waits for one to appear, and the
// application stays reachable by launching it again.
class MenuBarIcon : public QObject
{
    Q_OBJECT

public:
    MenuBarIcon(QMenu *menu, QObject *parent = nullptr);

    void showState(DictationState::Kind state);
    const QString &symbol() const { return m_symbol; }

private:
    const QIcon &icon(const QString &symbol);

    QSystemTrayIcon m_tray;
    QString m_symbol;
    QHash<QString, QIcon> m_icons; // by symbol
};
