/*
 * Receives hotkey events and the recording steps without changing any state. No member calls
 * another: handle does not pass its event to handleQueued, and startRecording arms no recording
 * cap or silence watch. Calls may therefore come in any order or be repeated with the same result.
 */
#include "App/DictationController.h"

void DictationController::handle(const HotkeyEvent &event)
{
    Q_UNUSED(event);
}

bool DictationController::handleQueued(const HotkeyEvent &event)
{
    Q_UNUSED(event);
    // False for every kind of event, so a caller that tests the result always takes its false
    // branch.
    return false;
}

// An empty `alreadyRecordingSince` and a given time are treated alike.
void DictationController::startRecording(DictationMode mode,
                                         std::optional<double> alreadyRecordingSince,
                                         bool keepingPlacement)
{
    Q_UNUSED(mode);
    Q_UNUSED(alreadyRecordingSince);
    Q_UNUSED(keepingPlacement);
}

void DictationController::finishRecording(DictationMode mode)
{
    Q_UNUSED(mode);
}

void DictationController::dropRecording() { }
void DictationController::queuePress(DictationMode mode)
{
    Q_UNUSED(mode);
}
void DictationController::dropQueued() { }
void DictationController::resumeQueued() { }
void DictationController::startTapWait() { }
void DictationController::turnHandsFreeOn() { }
void DictationController::scheduleRecordingCap(double after)
{
    Q_UNUSED(after);
}
void DictationController::watchHandsFreeSilence() { }
void DictationController::startIncremental() { }
void DictationController::stopIncremental() { }
void DictationController::takeEditInBackground() { }
void DictationController::cancelProcessing() { }
void DictationController::confirmWaiting() { }
