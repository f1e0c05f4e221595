/*
 * Accepts the voice commands, the selection rewrite and the result editor's calls without acting
 * on them. The coroutines reach co_return without awaiting anything, so their tasks are already
 * complete when the caller receives them. The queries answer false, and no member here reads or
 * changes the controller's state, so the calls may come in any order.
 */
#include "App/DictationController.h"

// Voice commands on the last result, rewriting the selection, and replacing the last result from
// the result editor.

QCoro::Task<> DictationController::undoLastInsertion(QString transcript, double transcribeSeconds,
                                                     CancelToken cancel)
{
    Q_UNUSED(transcript);
    Q_UNUSED(transcribeSeconds);
    Q_UNUSED(cancel);
    // This statement is what makes the function a coroutine; without it the body would end without
    // returning a task.
    co_return;
}

QCoro::Task<> DictationController::putBackSpokenWords(double transcribeSeconds, QString command,
                                                      CancelToken cancel)
{
    Q_UNUSED(transcribeSeconds);
    Q_UNUSED(command);
    Q_UNUSED(cancel);
    // The cancel token is not consulted, so a cancelled call completes normally instead of
    // throwing Cancelled.
    co_return;
}

QCoro::Task<> DictationController::editLastInsertion(DictationRecord previous, QString instruction,
                                                     double transcribeSeconds, CancelToken cancel)
{
    Q_UNUSED(previous);
    Q_UNUSED(instruction);
    Q_UNUSED(transcribeSeconds);
    Q_UNUSED(cancel);
    co_return;
}

QCoro::Task<> DictationController::readBack(QString transcript, double transcribeSeconds,
                                            CancelToken cancel)
{
    Q_UNUSED(transcript);
    Q_UNUSED(transcribeSeconds);
    Q_UNUSED(cancel);
    co_return;
}

QCoro::Task<> DictationController::rewriteSelection(QString selected, QString instruction,
                                                    double transcribeSeconds, CancelToken cancel)
{
    Q_UNUSED(selected);
    Q_UNUSED(instruction);
    Q_UNUSED(transcribeSeconds);
    Q_UNUSED(cancel);
    co_return;
}

// The task holds only the pointer to the editor, which does not keep it alive; the pointer is
// never dereferenced, so null is accepted.
QCoro::Task<> DictationController::editInCard(ResultEditing *editor, QString instruction,
                                              CancelToken cancel)
{
    Q_UNUSED(editor);
    Q_UNUSED(instruction);
    Q_UNUSED(cancel);
    co_return;
}

// The answer is false for every age and application, including no application at all.
bool DictationController::lastInsertionIsRecent(double seconds,
                                                const std::optional<QString> &app) const
{
    Q_UNUSED(seconds);
    Q_UNUSED(app);
    return false;
}

bool DictationController::lastResultIsEditable() const
{
    return false;
}

// Does not depend on lastResultIsEditable; the two answers are given separately.
bool DictationController::canReplaceLastInPlace() const
{
    return false;
}

QCoro::Task<> DictationController::replaceLastResult(QString with)
{
    Q_UNUSED(with);
    co_return;
}

void DictationController::placementDone() { }

void DictationController::previewState(DictationState state)
{
    Q_UNUSED(state);
}
