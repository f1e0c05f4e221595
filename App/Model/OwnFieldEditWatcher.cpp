/*
 * Passes each EditWatcher call on to a wrapped watcher and adds a fieldClosed call when the widget
 * focused at the insertion is destroyed. One connection, m_closing, serves this: didInsert
 * replaces it, and takeEdit, fieldClosed and the destructor drop it. The lock is released before a
 * call is passed on, so the wrapped watcher never runs under it.
 */
#include "Model/OwnFieldEditWatcher.h"

#include <QApplication>
#include <QWidget>

OwnFieldEditWatcher::OwnFieldEditWatcher(std::shared_ptr<EditWatcher> watcher)
    : m_watcher(std::move(watcher))
{ }

OwnFieldEditWatcher::~OwnFieldEditWatcher()
{
    // The connected lambda holds a bare this and no context object, so the connection must end
    // before the object does.
    QObject::disconnect(m_closing);
}

void OwnFieldEditWatcher::didInsert(const QString &inserted, const QString &textBefore)
{
    // While one of Parlo's windows is active, the insertion went into its focused widget.
    QWidget *const field = QApplication::focusWidget();
    {
        std::lock_guard guard(m_lock);
        QObject::disconnect(m_closing);
        // No focused widget means nothing to follow; the earlier field's connection is gone either
        // way.
        if (field)
            m_closing = QObject::connect(field, &QObject::destroyed, [this] { fieldClosed(); });
    }
    m_watcher->didInsert(inserted, textBefore);
}

std::optional<WatchedEdit> OwnFieldEditWatcher::takeEdit()
{
    {
        std::lock_guard guard(m_lock);
        QObject::disconnect(m_closing);
    }
    return m_watcher->takeEdit();
}

void OwnFieldEditWatcher::setOnLost(std::function<void()> lost)
{
    m_watcher->setOnLost(std::move(lost));
}

void OwnFieldEditWatcher::setOnEdit(EditCallback edited)
{
    m_watcher->setOnEdit(std::move(edited));
}

void OwnFieldEditWatcher::fieldClosed()
{
    {
        std::lock_guard guard(m_lock);
        QObject::disconnect(m_closing);
    }
    m_watcher->fieldClosed();
}
