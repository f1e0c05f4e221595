#include "Style/ControlAccessibility.h"

#include "Style/AccessibleItem.h"
#include "Style/FocusEvents.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFrame>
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

// An item a widget draws itself that a press makes current.
class PressableItem : public AccessibleItem, public QAccessibleActionInterface
{
public:
    using AccessibleItem::AccessibleItem;

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
            ? static_cast<QAccessibleActionInterface *>(this)
            : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && isValid())
            press();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

protected:
    virtual void press() = 0;
};

// A widget that draws its items itself (a bar's tabs, a list's rows): the items are its first
// children, and the current one reports the focus while the widget has it, the widget itself
// then not (Qt reports both). With `withWidgets`, the widget's own child widgets (a bar's scroll
// buttons) follow the items.
class ItemsAccessible : public QAccessibleWidget
{
public:
    ItemsAccessible(QWidget *widget, QAccessible::Role role, bool withWidgets)
        : QAccessibleWidget(widget, role), m_withWidgets(withWidgets)
    { }

    int childCount() const override
    {
        return itemCount() + (m_withWidgets ? QAccessibleWidget::childCount() : 0);
    }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0)
            return nullptr;
        if (index >= itemCount())
            return m_withWidgets ? QAccessibleWidget::child(index - itemCount()) : nullptr;
        return m_items.at(index, [this](int item) { return makeItem(item); });
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (const int item = m_items.indexOf(child); item >= 0)
            return item;
        const int widget = m_withWidgets ? QAccessibleWidget::indexOfChild(child) : -1;
        return widget < 0 ? -1 : itemCount() + widget;
    }
    QAccessibleInterface *focusChild() const override
    {
        return widget()->hasFocus() && currentItem() >= 0 ? child(currentItem()) : nullptr;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (currentItem() >= 0)
            state.focused = false;
        return state;
    }

    // Items are known by their place: a changed set of items makes new ones.
    void dropItems() const { m_items.drop(); }

protected:
    virtual int itemCount() const = 0;
    virtual int currentItem() const = 0;
    virtual QAccessibleInterface *makeItem(int index) const = 0;

private:
    bool m_withWidgets;
    mutable AccessibleItems m_items;
};

// One tab of a bar.
class TabAccessible : public PressableItem
{
public:
    TabAccessible(QTabBar *bar, int index) : PressableItem(bar, index) { }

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

protected:
    void press() override { bar()->setCurrentIndex(index()); }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(owner()); }
};

// A bar of tabs: its tabs, then its scroll buttons.
class TabBarAccessible : public ItemsAccessible
{
public:
    explicit TabBarAccessible(QTabBar *bar) : ItemsAccessible(bar, QAccessible::PageTabList, true)
    { }

protected:
    int itemCount() const override { return bar()->count(); }
    int currentItem() const override { return bar()->currentIndex(); }
    QAccessibleInterface *makeItem(int index) const override
    {
        return new TabAccessible(bar(), index);
    }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(widget()); }
};

// One row of a list of items.
class ListRowAccessible : public PressableItem
{
public:
    ListRowAccessible(QListWidget *list, int row) : PressableItem(list, row) { }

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

protected:
    void press() override { list()->setCurrentRow(index()); }

private:
    QListWidget *list() const { return static_cast<QListWidget *>(owner()); }
    QListWidgetItem *item() const { return list() ? list()->item(index()) : nullptr; }
};

// A list of items: its rows.
class ListWidgetAccessible : public ItemsAccessible
{
public:
    explicit ListWidgetAccessible(QListWidget *list)
        : ItemsAccessible(list, QAccessible::List, false)
    {
        const auto forget = [list] {
            if (auto *self
                = dynamic_cast<ListWidgetAccessible *>(QAccessible::queryAccessibleInterface(list)))
                self->dropItems();
        };
        QAbstractItemModel *rows = list->model();
        QObject::connect(rows, &QAbstractItemModel::modelReset, list, forget);
        QObject::connect(rows, &QAbstractItemModel::rowsInserted, list, forget);
        QObject::connect(rows, &QAbstractItemModel::rowsRemoved, list, forget);
    }

protected:
    int itemCount() const override { return list()->count(); }
    int currentItem() const override { return list()->currentRow(); }
    QAccessibleInterface *makeItem(int index) const override
    {
        return new ListRowAccessible(list(), index);
    }

private:
    QListWidget *list() const { return static_cast<QListWidget *>(widget()); }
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

// A plain widget. Qt calls every plain widget a client area, a "filler" to AT-SPI, windows
// included: a screen reader then names no window as it opens or takes the focus. A window is a
// frame here (a dialog-type one a dialog), named by its title as Qt names any window. A widget
// that lends the focus to another, as a scroll area's viewport lends it to its field, leaves the
// focus to that one: Qt calls both focused, and a reader would hear an unnamed filler.
class PlainWidgetAccessible : public QAccessibleWidget
{
public:
    explicit PlainWidgetAccessible(QWidget *widget) : QAccessibleWidget(widget) { }

    QAccessible::Role role() const override
    {
        if (!widget()->isWindow())
            return QAccessible::Client;
        return widget()->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->focusProxy())
            state.focused = false;
        return state;
    }
};

// A frame widget: a window made of one is a window as above; a line drawn across a window is a
// separator, nothing to stop on; a box round other widgets is a panel. Qt calls all three a
// border, which AT-SPI names a frame, the role of a window.
class FrameAccessible : public PlainWidgetAccessible
{
public:
    using PlainWidgetAccessible::PlainWidgetAccessible;

    QAccessible::Role role() const override
    {
        if (widget()->isWindow())
            return PlainWidgetAccessible::role();
        const QFrame::Shape shape = static_cast<const QFrame *>(widget())->frameShape();
        return shape == QFrame::HLine || shape == QFrame::VLine ? QAccessible::Separator
                                                                : QAccessible::Grouping;
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QWidget") && object->isWidgetType())
        return new PlainWidgetAccessible(static_cast<QWidget *>(object));
    if (className == QLatin1String("QFrame"))
        return new FrameAccessible(static_cast<QFrame *>(object));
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
        FocusEvents::install();
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ControlAccessibility
