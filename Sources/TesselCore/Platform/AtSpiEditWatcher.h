#pragma once

// Follows one inserted result in the field it went into and notices the user's correction of
// it, without help from the other application: it remembers the focused field and the text
// around the insertion point, reads the field every `pollSeconds` (where the field reports the
// changes of its text, only after a report, and now and then in case one went missing), finds
// where the insertion now stands (EditedRegion) and waits until a change has settled. One insertion
// is watched at a time; a newer one replaces the watch, and a watch ends after `watchSeconds`.
//
// The application holds the one watcher and gives it to the controller. `didInsert` is called
// on a thread with an event loop (the main thread); the watch runs there as a task that never
// blocks, because every read of the field is made by the reader elsewhere (the AT-SPI thread).
// `takeEdit` waits for its reads, so callers run it off the main thread.
//
// On a busy machine the other application answers late now and then: a lookup of the focused
// field is tried again, a reading that fails is read again with more time, and an edit counts
// as settled only once enough readings in a row have shown it. An insertion out of sight while
// the user types (its words deleted before the new ones come) is given up only once the field
// has stopped changing. Nothing fails: a field that cannot be followed any more ends the watch
// with a line under "parlo.learning" saying why (never the text).

#include "Interfaces/EditWatcher.h"
#include "Platform/EditFieldReader.h"
#include "Support/AsyncCancel.h"
#include "Support/AsyncClock.h"

#include <functional>
#include <memory>

class AtSpiEditWatcher final : public EditWatcher
{
public:
    // Receives a settled edit: the inserted text and the text that now stands in its place.
    // Called on the thread that called `didInsert`, without any lock held.
    using EditCallback = std::function<void(const QString &original, const QString &now)>;

    // Watches through AT-SPI on the real clock.
    AtSpiEditWatcher();
    AtSpiEditWatcher(std::shared_ptr<EditFieldReader> reader, std::shared_ptr<Clock> clock);
    // Watches still running end at their next step, reporting nothing.
    ~AtSpiEditWatcher() override;
    AtSpiEditWatcher(const AtSpiEditWatcher &) = delete;
    AtSpiEditWatcher &operator=(const AtSpiEditWatcher &) = delete;

    // Starts watching the focused field for an edit of `inserted`; returns at once. With no
    // frontmost application or no focused element, a watch already running goes on.
    void didInsert(const QString &inserted, const QString &textBefore) override;
    // Ends the current watch and returns the edit the field shows now, settled or not, else the
    // one seen last; none without a watch or an edit.
    std::optional<WatchedEdit> takeEdit() override;
    void fieldClosed() override;

    // Set once, before the first insertion.
    EditCallback onEdit() const;
    void setOnEdit(EditCallback callback) override;
    void setOnLost(std::function<void()> lost) override;

    // Lookups of the focused field after an insertion, a poll apart.
    static constexpr int focusAttempts = 3;
    // Readings in a row that may fail before the field is given up.
    static constexpr int unreadableLimit = 8;
    // A reading that failed is asked again with twice the time-out, up to this (seconds).
    static constexpr double longestReadTimeout = 0.6;
    // Where the field reports the changes of its text, it is read only after a report, and
    // this often (seconds) without one.
    static constexpr double quietReadSeconds = 5.0;

    // Timings in seconds, read afresh at every use.
    double pollSeconds() const;
    void setPollSeconds(double seconds);
    double watchSeconds() const;
    void setWatchSeconds(double seconds);
    double settleSeconds() const;
    void setSettleSeconds(double seconds);

private:
    struct State;
    std::shared_ptr<State> m;
    // Cancelled when the watcher goes, so that its tasks stop at once.
    CancelSource m_stop;
};
