/*
 * Keeps one pending edit, two callbacks and some counts behind a single mutex, so that a test and
 * the code under test can share them across threads. An edit put in by setEdit leaves through the
 * first takeEdit, or is dropped by a new insertion or a lost watch.
 */
#include "FakeEditWatcher.h"

void FakeEditWatcher::didInsert(const QString &inserted, const QString &textBefore)
{
    std::lock_guard lock(m_mutex);
    m_insertions.append({inserted, textBefore});
    // A new watch replaces the old one, and with it any edit seen there.
    m_edit.reset();
}

std::optional<WatchedEdit> FakeEditWatcher::takeEdit()
{
    std::lock_guard lock(m_mutex);
    ++m_takes;
    return std::exchange(m_edit, std::nullopt);
}

void FakeEditWatcher::setEdit(std::optional<WatchedEdit> edit)
{
    std::lock_guard lock(m_mutex);
    m_edit = std::move(edit);
}

void FakeEditWatcher::setOnLost(std::function<void()> lost)
{
    std::lock_guard lock(m_mutex);
    m_lost = std::move(lost);
}

void FakeEditWatcher::setOnEdit(EditCallback edited)
{
    std::lock_guard lock(m_mutex);
    m_edited = std::move(edited);
}

EditWatcher::EditCallback FakeEditWatcher::onEdit() const
{
    std::lock_guard lock(m_mutex);
    return m_edited;
}

void FakeEditWatcher::loseTrack()
{
    // Copied out so that it runs unlocked: the mutex is not recursive, and a callback that calls
    // takeEdit or insertions would otherwise deadlock.
    std::function<void()> lost;
    {
        std::lock_guard lock(m_mutex);
        m_edit.reset();
        lost = m_lost;
    }
    if (lost)
        lost();
}

QList<FakeEditWatcher::Insertion> FakeEditWatcher::insertions() const
{
    std::lock_guard lock(m_mutex);
    return m_insertions;
}

int FakeEditWatcher::takes() const
{
    std::lock_guard lock(m_mutex);
    return m_takes;
}

void FakeEditWatcher::fieldClosed()
{
    std::lock_guard lock(m_mutex);
    ++m_closings;
}

int FakeEditWatcher::closings() const
{
    std::lock_guard lock(m_mutex);
    return m_closings;
}
