/*
 * Routes each transcription to the primary recogniser or, while that is not ready, to the current
 * substitute. Readiness is asked anew for each call, and a call stays with the recogniser it
 * chose. The coroutines copy the pointer to the shared state before they first suspend, so they
 * don't touch the wrapper object afterwards.
 */
#include "StandInTranscriber.h"

#include "Speech/TranscriberError.h"

std::shared_ptr<Transcriber> StandInTranscriber::Shared::currentStandIn()
{
    // The caller gets its own reference, so the lock is released before the recogniser is used.
    std::lock_guard guard(lock);
    return standIn;
}

StandInTranscriber::StandInTranscriber(std::shared_ptr<Transcriber> primary,
                                       ReadinessCheck isPrimaryReady)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->primary = std::move(primary);
    m_shared->isPrimaryReady = std::move(isPrimaryReady);
}

void StandInTranscriber::setStandIn(std::shared_ptr<Transcriber> standIn)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->standIn = std::move(standIn);
}

QCoro::Task<bool> StandInTranscriber::usingStandIn()
{
    const std::shared_ptr<Shared> shared = m_shared;
    // Without a substitute the answer is already known, so the readiness check is not run.
    if (!shared->currentStandIn())
        co_return false;
    co_return !(co_await shared->isPrimaryReady());
}

QCoro::Task<QString> StandInTranscriber::transcribe(std::vector<float> samples, CancelToken cancel)
{
    const std::shared_ptr<Shared> shared = m_shared;
    const bool ready = co_await shared->isPrimaryReady();
    // A cancellation that came during the readiness check ends the call here, before a recogniser
    // receives the samples.
    cancel.check();
    if (ready)
        co_return co_await shared->primary->transcribe(std::move(samples), cancel);
    // Held for this call: clearing the substitute meanwhile does not stop it.
    const std::shared_ptr<Transcriber> standIn = shared->currentStandIn();
    if (!standIn)
        throw TranscriberError::modelStillLoading();
    co_return co_await standIn->transcribe(std::move(samples), cancel);
}

QCoro::Task<> StandInTranscriber::warmUp()
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (co_await shared->isPrimaryReady())
        co_await shared->primary->warmUp();
}
