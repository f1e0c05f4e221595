#pragma once

#include <QAccessible>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

// Something a widget draws itself (a tab of a bar, a record of a list) as assistive technology
// sees it: a leaf under that widget, known by its place. Subclasses give its text, place on the
// screen, role and state.
class AccessibleItem : public QAccessibleInterface
{
public:
    AccessibleItem(QWidget *owner, int index) : m_owner(owner), m_index(index) { }

    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_owner ? m_owner->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_owner.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override { }

protected:
    QWidget *owner() const { return m_owner.data(); }
    int index() const { return m_index; }

private:
    QPointer<QWidget> m_owner;
    int m_index;
};

// The items a widget's accessible interface hands out, made on first ask and registered with
// Qt, so that each place keeps one identity until the items are dropped.
class AccessibleItems
{
public:
    using Make = std::function<QAccessibleInterface *(int index)>;

    AccessibleItems() = default;
    AccessibleItems(const AccessibleItems &) = delete;
    AccessibleItems &operator=(const AccessibleItems &) = delete;
    ~AccessibleItems() { drop(); }

    QAccessibleInterface *at(int index, const Make &make)
    {
        auto found = m_items.find(index);
        if (found == m_items.end())
            found = m_items.emplace(index, QAccessible::registerAccessibleInterface(make(index)))
                        .first;
        return QAccessible::accessibleInterface(found->second);
    }

    // The place of an item handed out here, or -1.
    int indexOf(const QAccessibleInterface *item) const
    {
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface *>(item));
        for (const auto &[index, itemId] : m_items)
            if (itemId == id)
                return index;
        return -1;
    }

    void drop()
    {
        for (const auto &[index, id] : m_items)
            QAccessible::deleteAccessibleInterface(id);
        m_items.clear();
    }

private:
    std::map<int, QAccessible::Id> m_items;
};
