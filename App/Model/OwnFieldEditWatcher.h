#pragma once

// The edit watcher as the application gives it to the controller: an insertion into a field of
// Parlo's own windows (setup's practice box) is followed by the real watcher, and once that
// field's widget is destroyed with its page or window, the watcher is told so. A deleted field
// stops answering as a stopped application's does; told, the watcher ends the watch without
// saying it lost track of an edit. didInsert on the main thread.

#include "Interfaces/EditWatcher.h"

#include <QObject>
#include <memory>
#include <mutex>

class OwnFieldEditWatcher final : public EditWatcher
{
public:
    explicit OwnFieldEditWatcher(std::shared_ptr<EditWatcher> watcher);
    ~OwnFieldEditWatcher() override;

    void didInsert(const QString &inserted, const QString &textBefore) override;
    std::optional<WatchedEdit> takeEdit() override;
    void setOnLost(std::function<void()> lost) override;
    void setOnEdit(EditCallback edited) override;
    void fieldClosed() override;

private:
    const std::shared_ptr<EditWatcher> m_watcher;
    std::mutex m_lock; // guards m_closing: takeEdit runs off the main thread
    QMetaObject::Connection m_closing;
};
