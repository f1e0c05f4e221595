#pragma once

#include <QString>
#include <functional>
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
    // Told when a watch ends because the field stopped answering before any edit could be
    // read, so an edit the user may have made teaches nothing. Called on the thread that called
    // didInsert; set once, before the first insertion. A watcher that never loses track keeps
    // the default.
    virtual void setOnLost(std::function<void()> lost) { (void)lost; }
    // Told of an edit of the watched result as it settles, with the text as inserted and the
    // text the user left in its place; called on any thread. Set once, before the first
    // insertion. A watcher that reports edits only when asked (takeEdit) keeps the default.
    using EditCallback = std::function<void(const QString &original, const QString &now)>;
    virtual void setOnEdit(EditCallback edited) { (void)edited; }
    // Told that the field of the last insertion was deleted with its page or window: the watch
    // ends without the lost notice (an edit read so far is still handed on), and a lookup of the
    // field still under way starts none. Called on the thread that called didInsert.
    virtual void fieldClosed() { }
};
