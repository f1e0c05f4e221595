/*
 * Takes the insertion, placement and paste-again calls and leaves the controller as it was. The
 * task from insert is complete on return, and the plan and note come back as default values.
 */
#include "App/DictationController.h"

// Inserting a result, clipboard placement, paste-again and dismiss.

QCoro::Task<> DictationController::insert(DictationRecord record, bool wasConfirmed)
{
    Q_UNUSED(record);
    Q_UNUSED(wasConfirmed);
    co_return;
}

void DictationController::target(const Destination &destination)
{
    Q_UNUSED(destination);
}

void DictationController::clearPending() { }

InsertionPlan DictationController::defaultPlan(const DictationRecord &record)
{
    Q_UNUSED(record);
    return {};
}

QString DictationController::placementNote(Placement::Reason reason)
{
    Q_UNUSED(reason);
    // A null QString, for which isEmpty() is true, whatever the reason.
    return {};
}

void DictationController::pasteLastAgain() { }

void DictationController::dismiss() { }
