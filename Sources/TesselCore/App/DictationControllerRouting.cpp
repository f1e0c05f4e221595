/*
 * Ends both routing coroutines at once, without awaiting, so neither hands work to the other or to
 * the formatting steps.
 */
#include "App/DictationController.h"

#include "Speech/IncrementalTranscription.h"

// Processing a recording from the speech check to command routing.

QCoro::Task<> DictationController::process(std::vector<float> samples, DictationMode mode,
                                           std::shared_ptr<IncrementalTranscription> pieces,
                                           CancelToken cancel)
{
    // The samples and `pieces` are parameters by value: the coroutine has its own vector and a
    // share in the transcription's ownership until its frame is destroyed.
    Q_UNUSED(samples);
    Q_UNUSED(mode);
    Q_UNUSED(pieces);
    Q_UNUSED(cancel);
    co_return;
}

QCoro::Task<> DictationController::insertSnippet(Snippet snippet, QString transcript,
                                                 DictationMode mode, double transcribeSeconds,
                                                 CancelToken cancel)
{
    Q_UNUSED(snippet);
    Q_UNUSED(transcript);
    Q_UNUSED(mode);
    Q_UNUSED(transcribeSeconds);
    Q_UNUSED(cancel);
    co_return;
}

