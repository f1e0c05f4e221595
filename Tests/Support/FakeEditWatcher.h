#pragma once

// An edit watcher for tests: remembers each insertion it was told about and hands out the edit a
// test sets, once, as the real watcher ends its watch when asked. `takeEdit` may run on a pool
// thread (the controller detaches it), so the fields are guarded.

#include "Interfaces/EditWatcher.h"

#include <QList>
#include <mutex>

class FakeEditWatcher : public EditWatcher
{
public:
    struct Insertion
    {
        QString inserted;
        QString textBefore;
        bool operator==(const Insertion &) const = default;
    };

    void didInsert(const QString &inserted, const QString &textBefore) override;
    std::optional<WatchedEdit> takeEdit() override;

    // The edit the next takeEdit returns (none afterwards, until set again).
    void setEdit(std::optional<WatchedEdit> edit);
    void setOnLost(std::function<void()> lost) override;
    void setOnEdit(EditCallback edited) override;
    // What the watcher was told to call for a settled edit; a test calls it as the watcher
    // would, from any thread.
    EditCallback onEdit() const;
    // Ends the watch as a field that stopped answering does: tells whoever set `onLost`.
    void loseTrack();
    QList<Insertion> insertions() const;
    int takes() const;
    void fieldClosed() override;
    // How often the watcher was told that the watched field was closed.
    int closings() const;

private:
    mutable std::mutex m_mutex;
    std::optional<WatchedEdit> m_edit;
    std::function<void()> m_lost;
    EditCallback m_edited;
    QList<Insertion> m_insertions;
    int m_takes = 0;
    int m_closings = 0;
};
