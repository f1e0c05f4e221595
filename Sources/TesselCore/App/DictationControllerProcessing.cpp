/*
 * Answers the transcript and formatting steps with default results. The coroutines finish without
 * suspending and do not look at their cancel tokens, and the plain functions compute nothing from
 * their arguments. No step here starts another one.
 */
#include "App/DictationController.h"

#include "Speech/IncrementalTranscription.h"

// Processing a recording: speech check, transcription, routing, formatting, the record;
// speculative formatting and the format request.

QCoro::Task<> DictationController::processTranscript(QString transcript, DictationMode mode,
                                                     double transcribeSeconds, CancelToken cancel)
{
    Q_UNUSED(transcript);
    Q_UNUSED(mode);
    Q_UNUSED(transcribeSeconds);
    Q_UNUSED(cancel);
    co_return;
}

QCoro::Task<Destination> DictationController::awaitDestination(CancelToken cancel)
{
    Q_UNUSED(cancel);
    // A default-constructed Destination, returned without waiting for a lookup.
    co_return Destination {};
}

QCoro::Task<FormatResult>
DictationController::formatTranscript(QString transcript, DictationMode mode, CancelToken cancel)
{
    Q_UNUSED(transcript);
    Q_UNUSED(mode);
    Q_UNUSED(cancel);
    co_return FormatResult {};
}

double DictationController::formattingDeadline(const QString &transcript) const
{
    Q_UNUSED(transcript);
    // Zero seconds whatever the length of the transcript.
    return 0;
}

void DictationController::speculate(const QString &transcript, DictationMode mode)
{
    Q_UNUSED(transcript);
    Q_UNUSED(mode);
}

FormatRequest DictationController::formatRequest(const QString &transcript,
                                                 DictationMode mode) const
{
    Q_UNUSED(transcript);
    Q_UNUSED(mode);
    return {};
}

// The operation is never invoked and the clock never read, so the result is a default FormatResult
// for any time limit, and an empty std::function causes no error.
QCoro::Task<FormatResult>
DictationController::within(double seconds,
                            std::function<QCoro::Task<FormatResult>(CancelToken)> operation,
                            CancelToken cancel, std::shared_ptr<Clock> clock)
{
    Q_UNUSED(seconds);
    Q_UNUSED(operation);
    Q_UNUSED(cancel);
    Q_UNUSED(clock);
    co_return FormatResult {};
}

// The exception is not rethrown to inspect it, so a null pointer is accepted as well; the note is
// a null QString.
QString DictationController::unavailableNote(std::exception_ptr failure)
{
    Q_UNUSED(failure);
    return {};
}
