/*
 * Keeps one menu object for its whole life and replaces only its rows. `rebuild` asks the facts
 * callback for current values, turns them into rows and has `fill` write them; it runs at
 * construction, before each showing and on request. `scheduleRebuild` merges a burst of changes
 * into one such run. A chosen command goes back out through the perform callback.
 */
#include "Shell/MenuContent.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QWidgetAction>

MenuContent::MenuContent(Facts facts, Perform perform, QObject *parent)
    : QObject(parent), m_facts(std::move(facts)), m_perform(std::move(perform)),
      m_menu(std::make_unique<QMenu>())
{
    connect(m_menu.get(), &QMenu::aboutToShow, this, &MenuContent::rebuild);
    rebuild();
}

MenuContent::~MenuContent() = default;

void MenuContent::rebuild()
{
    // Also cancels a scheduled rebuild: its timer still fires but finds the flag cleared and does
    // nothing.
    m_rebuildScheduled = false;
    fill(*m_menu, menuRows(m_facts()), m_perform);
}

void MenuContent::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildScheduled)
            rebuild();
    });
}

int MenuContent::elidedWidth(const QMenu &menu)
{
    // With an average character 7 pixels wide, the limit is 336 pixels.
    return QFontMetrics(menu.font()).averageCharWidth() * 48;
}

QAction *MenuContent::addTextRow(QMenu &menu, const QString &text)
{
    // A row that says something and does nothing: it cannot be chosen, but it is no disabled
    // command either, so it reads at full contrast.
    auto *action = new QWidgetAction(&menu);
    action->setText(literalMenuText(text));
    auto *label = new QLabel(text);
    // A title that contains tags is shown as typed, not rendered as markup.
    label->setTextFormat(Qt::PlainText);
    QPalette colours = menu.palette();
    // The label of a disabled row draws with the disabled colours, so these are set to the active
    // ones.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        colours.setColor(QPalette::Disabled, role, colours.color(QPalette::Active, role));
    label->setPalette(colours);
    label->setFont(menu.font());
    const int side = menu.style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu)
        + menu.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu) + textRowInset;
    label->setContentsMargins(side, 3, side, 3);
    action->setDefaultWidget(label); // owned by the action
    menu.addAction(action);
    return action;
}

void MenuContent::fill(QMenu &menu, const QList<MenuRow> &rows, const Perform &perform)
{
    // Deletes the actions the menu owns together with their connections, so refilling leaves no
    // old row behind.
    menu.clear();
    const QFontMetrics metrics(menu.font());
    for (const MenuRow &row : rows) {
        if (row.kind == MenuRow::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        // Cut before `literalMenuText`, so the width is measured on the text as it is read.
        const QString shown = row.elided
            ? metrics.elidedText(row.title, Qt::ElideRight, elidedWidth(menu))
            : row.title;
        QAction *action = row.kind == MenuRow::Kind::text ? addTextRow(menu, shown)
                                                          : menu.addAction(literalMenuText(shown));
        action->setEnabled(row.enabled);
        if (row.title != shown)
            action->setToolTip(row.title);
        if (!row.shortcut.isEmpty())
            action->setShortcut(row.shortcut);
        if (row.kind == MenuRow::Kind::command && perform) {
            // Copied by value, because the row may be gone by the time the user chooses it.
            const MenuAction chosen = row.action;
            QObject::connect(action, &QAction::triggered, &menu,
                             [perform, chosen] { perform(chosen); });
        }
    }
}
