#include "Shell/MenuContent.h"

#include <QFontMetrics>
#include <QTimer>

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
    return QFontMetrics(menu.font()).averageCharWidth() * 48;
}

void MenuContent::fill(QMenu &menu, const QList<MenuRow> &rows, const Perform &perform)
{
    menu.clear();
    const QFontMetrics metrics(menu.font());
    for (const MenuRow &row : rows) {
        if (row.kind == MenuRow::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        const QString shown = row.elided
            ? metrics.elidedText(row.title, Qt::ElideRight, elidedWidth(menu))
            : row.title;
        QAction *action = menu.addAction(literalMenuText(shown));
        action->setEnabled(row.enabled);
        if (row.title != shown)
            action->setToolTip(row.title);
        if (!row.shortcut.isEmpty())
            action->setShortcut(row.shortcut);
        if (row.kind == MenuRow::Kind::command && perform) {
            const MenuAction chosen = row.action;
            QObject::connect(action, &QAction::triggered, &menu,
                             [perform, chosen] { perform(chosen); });
        }
    }
}
