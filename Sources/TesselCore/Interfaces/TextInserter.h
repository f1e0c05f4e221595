#pragma once

#include "Insertion/InsertionPlan.h"
#include "Support/Async.h"
#include "Support/Error.h"

#include <QString>
#include <functional>

// Performs insertion plans in the frontmost application.
class TextInserter
{
public:
    // A plan that stopped at a step that could not be made, after the steps before it were:
    // those are in the target, the rest is not.
    class PartlyInserted : public TesselError
    {
    public:
        PartlyInserted(qsizetype stepsMade, QString reason)
            : stepsMade(stepsMade), reason(std::move(reason))
        { }
        QString description() const override { return reason; }

        qsizetype stepsMade;
        QString reason; // why the step was not made, a sentence for the user
    };

    virtual ~TextInserter() = default;

    // Fails with the inserter's error (PartlyInserted once a step was made), or with Cancelled.
    virtual QCoro::Task<> insert(InsertionPlan plan, CancelToken cancel) = 0;
    // Returns once the target has taken what the last plan pasted (or at once when nothing
    // waits to be taken), within a bound of a few seconds: the work that follows an insertion
    // waits for it, so that it never delays the target's fetch. False when the bound passed
    // without a fetch: the text did not reach the target. Fails only with Cancelled.
    virtual QCoro::Task<bool> pasteTaken(CancelToken) { co_return true; }
    // Leaves the text on the clipboard.
    virtual void copy(const QString &text) = 0;
    // Undoes the last insertion in the frontmost application. Fails with a TesselError whose
    // description says why when it refuses (Ctrl+Z in a terminal would stop its program).
    virtual QCoro::Task<> undoLast() { co_return; }
    // Whether undoLast would send Ctrl+Z to the frontmost application now (it would not to a
    // terminal), so that an edit is not offered as a replacement there.
    virtual bool canUndoLast() const { return true; }
    // A wait for the target to have taken and applied the last paste, so that what is read of
    // it next (the text before the cursor) holds that paste. Made on the main thread; runs on
    // any other thread (never the main one, which serves the paste) and ends within about a
    // second. Empty when no paste is outstanding.
    virtual std::function<void()> pasteSettling() const { return {}; }
    // Whether what is left on the clipboard stays there once Parlo has ended (a clipboard
    // manager keeps it); without one the clipboard empties when Parlo quits.
    virtual bool clipboardOutlivesApp() const { return false; }
};
