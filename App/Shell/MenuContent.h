#pragma once

#include "Shell/MenuRows.h"

#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>

// The tray item's pull-down menu. Its rows are rebuilt from fresh facts each time it is about
// to show and after every change the model or the controller announces, so it always shows
// current values.
class MenuContent : public QObject
{
    Q_OBJECT

public:
    using Facts = std::function<MenuFacts()>;
    using Perform = std::function<void(MenuAction)>;

    MenuContent(Facts facts, Perform perform, QObject *parent = nullptr);
    ~MenuContent() override;

    QMenu *menu() const { return m_menu.get(); }

    // Rebuilds at once.
    void rebuild();
public slots:
    // Rebuilds once on the next turn of the event loop, however many changes came meanwhile.
    void scheduleRebuild();

public:
    // Puts `rows` into `menu`: texts as rows that cannot be chosen but read at full contrast,
    // "&" shown literally, elided rows cut to the menu's width on one line.
    static void fill(QMenu &menu, const QList<MenuRow> &rows, const Perform &perform);
    // How wide an elided row may grow, in pixels of the menu's font.
    static int elidedWidth(const QMenu &menu);

private:
    static constexpr int textRowInset = 4; // beyond the menu's margin, where command texts start
    static QAction *addTextRow(QMenu &menu, const QString &text);

    Facts m_facts;
    Perform m_perform;
    std::unique_ptr<QMenu> m_menu;
    bool m_rebuildScheduled = false;
};
