#pragma once

#include <QString>
#include <optional>

// The user's edit of an inserted result, as inserted and as left.
struct WatchedEdit
{
    QString original;
    QString now;
    bool operator==(const WatchedEdit &) const = default;
};

// Follows an inserted result in the focused field, for learning from the user's fixes.
class EditWatcher
{
public:
    virtual ~EditWatcher() = default;
    virtual void didInsert(const QString &inserted, const QString &textBefore) = 0;
    // Ends the watch; may block briefly, so callers run it off the main thread.
    virtual std::optional<WatchedEdit> takeEdit() = 0;
};
