/*
 * Gives assistive technology a view of a history list in which some records are live widgets and
 * the rest are only painted. A factory installed with Qt chooses the interface: marked lists get
 * one child per model row, live rows report that list as their parent, and marked drawing windows
 * appear empty and invisible. Marks are dynamic properties set by serve and hideDrawingWindow,
 * which then drop any interface Qt had already cached. List and rows share itemState, so a record
 * reports its selection the same way whether it is painted or live.
 */
#include "Windows/HistoryAccessibility.h"

#include "Style/AccessibleItem.h"
#include "Windows/HistoryRow.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QListView>

namespace {

// Marks the list views that serve was called for; other QListViews in the program keep Qt's own
// interface.
const char servedProperty[] = "parloHistoryList";

// Climbs the parents because an index widget sits in the list's viewport, not directly in the
// list. Gives null for a null row or one outside a marked list.
QListView *listOf(const QWidget *row)
{
    for (QWidget *w = row ? row->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *list = qobject_cast<QListView *>(w);
            list && list->property(servedProperty).toBool())
            return list;
    return nullptr;
}

// The current record's row while the list itself has the keyboard focus; while one of the row's
// actions has it, that action alone reports it.
bool isFocusedRow(const QListView *list, int row)
{
    return list && list->currentIndex().row() == row && QApplication::focusWidget() == list;
}

QAccessible::State itemState(const QListView *list, int row)
{
    QAccessible::State state;
    state.focusable = true;
    state.selectable = true;
    // Selection follows the current index, not the selection model, so at most one row reports
    // itself selected.
    if (list && list->currentIndex().row() == row) {
        state.selected = true;
        state.active = true;
        state.focused = isFocusedRow(list, row);
    }
    return state;
}

// A record drawn by the list without a live row.
class HistoryItem : public AccessibleItem
{
public:
    HistoryItem(QListView *list, int row) : AccessibleItem(list, row) { }

    // An item knows only its row number, and the model can shrink under it: item 2 is valid with
    // three records and invalid with two. The methods reading the model check this first.
    bool isValid() const override { return list() && index() < list()->model()->rowCount(); }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QModelIndex record = list()->model()->index(index(), 0);
        if (t == QAccessible::Name)
            return record.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description)
            return record.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = list()->visualRect(list()->model()->index(index(), 0));
        // visualRect uses viewport coordinates, so the viewport does the mapping; mapping from the
        // list would be off by its frame.
        return {list()->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override { return itemState(list(), index()); }

private:
    QListView *list() const { return static_cast<QListView *>(owner()); }
};

class HistoryListAccessible : public QAccessibleWidget
{
public:
    // The list must already have its model, which is used here without a check. The connection
    // belongs to the list and captures nothing else, so it may outlive this interface; forget then
    // looks up the current one.
    explicit HistoryListAccessible(QListView *list) : QAccessibleWidget(list, QAccessible::List)
    {
        // Items stand for rows by number: a new set of records makes new ones.
        QObject::connect(list->model(), &QAbstractItemModel::modelReset, list,
                         [list] { forget(list); });
    }

    int childCount() const override { return list()->model()->rowCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A live row is preferred, so its labels and buttons can be reached; only a record without
        // a widget gets a painted item.
        if (QWidget *live = list()->indexWidget(list()->model()->index(index, 0)))
            return QAccessible::queryAccessibleInterface(live);
        return m_items.at(index, [this](int row) { return new HistoryItem(list(), row); });
    }
    // The reverse of child(): a live row is searched for by comparing index widgets, a painted
    // item is looked up among those already made. Gives -1 for anything else.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (auto *row = qobject_cast<HistoryRow *>(child->object())) {
            for (int i = 0; i < childCount(); ++i)
                if (list()->indexWidget(list()->model()->index(i, 0)) == row)
                    return i;
            return -1;
        }
        return m_items.indexOf(child);
    }
    QAccessibleInterface *focusChild() const override
    {
        const int row = list()->currentIndex().row();
        // Null while a button inside a row has the focus, as the list is then not the focus
        // widget.
        return row >= 0 && isFocusedRow(list(), row) ? child(row) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && !list()->accessibleName().isEmpty())
            return list()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    // With a current row the focus is that row's, not the whole list's.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (list()->currentIndex().isValid())
            state.focused = false;
        return state;
    }

    void dropItems() const { m_items.drop(); }

    static void forget(QListView *list)
    {
        // The query may return an interface of another class, so the cast is checked.
        if (auto *self
            = dynamic_cast<HistoryListAccessible *>(QAccessible::queryAccessibleInterface(list)))
            self->dropItems();
    }

private:
    QListView *list() const { return static_cast<QListView *>(widget()); }

    mutable AccessibleItems m_items;
};

// A live row: a list item of the history list whose children are its labels and buttons.
class HistoryRowAccessible : public QAccessibleWidget
{
public:
    explicit HistoryRowAccessible(HistoryRow *row) : QAccessibleWidget(row, QAccessible::ListItem)
    { }

    // The widget parent is the viewport, but the list names this row as its own child, so the row
    // has to name the list in return.
    QAccessibleInterface *parent() const override
    {
        if (QListView *list = listOf(widget()))
            return QAccessible::queryAccessibleInterface(list);
        return QAccessibleWidget::parent();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QListView *list = listOf(widget());
        if (!list)
            return state;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            if (list->indexWidget(list->model()->index(i, 0)) == widget()) {
                const QAccessible::State item = itemState(list, i);
                state.selectable = true;
                state.selected = item.selected;
                // Keeps a focus the widget reports itself and adds the case where the list has the
                // keyboard and this row is current.
                state.focused = state.focused || item.focused;
            }
        return state;
    }
};

// A window that only lends its widgets to drawing: nothing in it is for assistive technology.
class DrawingOnlyAccessible : public QAccessibleWidget
{
public:
    explicit DrawingOnlyAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Client)
    { }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Reported even while the window is shown, and together with the missing children it keeps
        // the borrowed widgets out of the tree.
        state.invisible = true;
        return state;
    }
};

const char drawingOnlyProperty[] = "parloDrawingOnly";

// Qt calls this with the object's class name and then those of its base classes, so a subclass of
// QListView matches too. Null leaves the object to other factories and Qt's defaults, as happens
// to a HistoryRow outside a marked list.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (object->isWidgetType() && object->property(drawingOnlyProperty).toBool())
        return new DrawingOnlyAccessible(static_cast<QWidget *>(object));
    if (className == QLatin1String("QListView") && object->property(servedProperty).toBool())
        return new HistoryListAccessible(static_cast<QListView *>(object));
    if (className == QLatin1String("HistoryRow") && listOf(static_cast<HistoryRow *>(object)))
        return new HistoryRowAccessible(static_cast<HistoryRow *>(object));
    return nullptr;
}

} // namespace

namespace HistoryAccessibility {

namespace {

void install()
{
    // A static initialiser runs once, so repeated calls register the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Qt may have made its own interface for the widget already; the next query makes ours.
void forgetCached(QWidget *widget)
{
    if (QAccessibleInterface *cached = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

} // namespace

void serve(QListView *list)
{
    install();
    // The mark has to be set before the cache is dropped, or the next query would find nothing to
    // recognise. The query in forgetCached can already build our interface, so the list needs its
    // model before this call.
    list->setProperty(servedProperty, true);
    forgetCached(list);
}

void hideDrawingWindow(QWidget *window)
{
    install();
    // Marked first for the same reason as in serve: the factory decides by this property when the
    // interface is made anew.
    window->setProperty(drawingOnlyProperty, true);
    forgetCached(window);
}

} // namespace HistoryAccessibility
