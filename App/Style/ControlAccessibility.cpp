#include "Style/ControlAccessibility.h"

#include "Style/AccessibleItem.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QListWidget>
#include <QTabBar>

namespace {

// A picker that cannot be typed in: named by its accessible name or its label, valued by its
// current row, with the list it opens as its one child.
class PickerAccessible : public QAccessibleWidget
{
public:
    explicit PickerAccessible(QComboBox *picker) : QAccessibleWidget(picker, QAccessible::ComboBox)
    { }

    int childCount() const override { return picker()->view() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && picker()->view()
            ? QAccessible::queryAccessibleInterface(picker()->view())
            : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == picker()->view() ? 0 : -1;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return picker()->currentText();
        // The accessible name, else the label that names the picker as its buddy.
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = picker()->view() && picker()->view()->isVisible();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList {showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction()) {
            if (picker()->view() && picker()->view()->isVisible())
                picker()->hidePopup();
            else
                picker()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox *picker() const { return static_cast<QComboBox *>(widget()); }
};

// One tab of a bar.
class TabAccessible : public AccessibleItem, public QAccessibleActionInterface
{
public:
    TabAccessible(QTabBar *bar, int index) : AccessibleItem(bar, index) { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
            ? static_cast<QAccessibleActionInterface *>(this)
            : nullptr;
    }
    bool isValid() const override { return bar() && index() < bar()->count(); }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            QString name = bar()->accessibleTabName(index());
            if (name.isEmpty())
                name = bar()->tabText(index()).remove(QLatin1Char('&'));
            return name;
        }
        if (t == QAccessible::Description)
            return bar()->tabToolTip(index());
        return {};
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = bar()->tabRect(index());
        return {bar()->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool current = bar()->currentIndex() == index();
        state.focusable = true;
        state.selectable = true;
        state.selected = current;
        state.focused = current && bar()->hasFocus();
        state.disabled = !bar()->isTabEnabled(index());
        state.invisible = !bar()->isVisible() || !bar()->isTabVisible(index());
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && isValid())
            bar()->setCurrentIndex(index());
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(owner()); }
};

// A bar of tabs: its tabs, then its scroll buttons.
class TabBarAccessible : public QAccessibleWidget
{
public:
    explicit TabBarAccessible(QTabBar *bar) : QAccessibleWidget(bar, QAccessible::PageTabList) { }
    int childCount() const override { return bar()->count() + QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0)
            return nullptr;
        if (index >= bar()->count())
            return QAccessibleWidget::child(index - bar()->count());
        return m_tabs.at(index, [this](int tab) { return new TabAccessible(bar(), tab); });
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (const int tab = m_tabs.indexOf(child); tab >= 0)
            return tab;
        const int widget = QAccessibleWidget::indexOfChild(child);
        return widget < 0 ? -1 : bar()->count() + widget;
    }
    QAccessibleInterface *focusChild() const override
    {
        return bar()->hasFocus() && bar()->currentIndex() >= 0 ? child(bar()->currentIndex())
                                                               : nullptr;
    }
    // With a current tab the focus is that tab's, not the bar's.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (bar()->currentIndex() >= 0)
            state.focused = false;
        return state;
    }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(widget()); }

    mutable AccessibleItems m_tabs;
};

// One row of a list of items.
class ListRowAccessible : public AccessibleItem, public QAccessibleActionInterface
{
public:
    ListRowAccessible(QListWidget *list, int row) : AccessibleItem(list, row) { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
            ? static_cast<QAccessibleActionInterface *>(this)
            : nullptr;
    }
    bool isValid() const override { return item() != nullptr; }
    QString text(QAccessible::Text t) const override
    {
        const QListWidgetItem *row = item();
        if (!row)
            return {};
        if (t == QAccessible::Name) {
            const QString name = row->data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? row->text() : name;
        }
        if (t == QAccessible::Description)
            return row->data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    QRect rect() const override
    {
        const QListWidgetItem *row = item();
        if (!row)
            return {};
        const QRect local = list()->visualItemRect(row);
        return {list()->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QListWidgetItem *row = item();
        if (!row) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        state.selected = row->isSelected();
        state.focused = list()->currentRow() == index() && list()->hasFocus();
        state.disabled = !(row->flags() & Qt::ItemIsEnabled);
        state.invisible = !list()->isVisible();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && isValid())
            list()->setCurrentRow(index());
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QListWidget *list() const { return static_cast<QListWidget *>(owner()); }
    QListWidgetItem *item() const { return list() ? list()->item(index()) : nullptr; }
};

// A list of items: its rows, the current one focused while the list has the focus, and the list
// itself then not (Qt reports both).
class ListWidgetAccessible : public QAccessibleWidget
{
public:
    explicit ListWidgetAccessible(QListWidget *list) : QAccessibleWidget(list, QAccessible::List)
    {
        // Rows are known by number: a changed set of rows makes new ones.
        const auto forget = [list] {
            if (auto *self
                = dynamic_cast<ListWidgetAccessible *>(QAccessible::queryAccessibleInterface(list)))
                self->m_rows.drop();
        };
        QAbstractItemModel *rows = list->model();
        QObject::connect(rows, &QAbstractItemModel::modelReset, list, forget);
        QObject::connect(rows, &QAbstractItemModel::rowsInserted, list, forget);
        QObject::connect(rows, &QAbstractItemModel::rowsRemoved, list, forget);
    }
    int childCount() const override { return list()->count(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        return m_rows.at(index, [this](int row) { return new ListRowAccessible(list(), row); });
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? m_rows.indexOf(child) : -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        return list()->hasFocus() && list()->currentRow() >= 0 ? child(list()->currentRow())
                                                               : nullptr;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (list()->currentRow() >= 0)
            state.focused = false;
        return state;
    }

private:
    QListWidget *list() const { return static_cast<QListWidget *>(widget()); }

    mutable AccessibleItems m_rows;
};

// A tab widget lends the focus to its bar (its focus proxy): the bar's tab reports it, not the
// whole widget.
class TabWidgetAccessible : public QAccessibleWidget
{
public:
    explicit TabWidgetAccessible(QWidget *tabs) : QAccessibleWidget(tabs, QAccessible::Client) { }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false;
        return state;
    }
};

// A plain widget that lends the focus to another, as a scroll area's viewport lends it to its
// field: Qt calls it focused along with the field, and a reader would hear an unnamed filler.
class FocusLenderAccessible : public QAccessibleWidget
{
public:
    explicit FocusLenderAccessible(QWidget *widget) : QAccessibleWidget(widget) { }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false;
        return state;
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QWidget") && object->isWidgetType()
        && static_cast<QWidget *>(object)->focusProxy())
        return new FocusLenderAccessible(static_cast<QWidget *>(object));
    if (className == QLatin1String("QComboBox")) {
        auto *picker = static_cast<QComboBox *>(object);
        return picker->isEditable() ? nullptr : new PickerAccessible(picker);
    }
    if (className == QLatin1String("QTabBar"))
        return new TabBarAccessible(static_cast<QTabBar *>(object));
    if (className == QLatin1String("QListWidget"))
        return new ListWidgetAccessible(static_cast<QListWidget *>(object));
    if (className == QLatin1String("QTabWidget"))
        return new TabWidgetAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

namespace ControlAccessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ControlAccessibility
