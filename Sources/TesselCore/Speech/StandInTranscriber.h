#pragma once

// The transcriber the dictation controller holds: the primary recogniser (Whisper) whenever it
// is ready, and meanwhile an optional substitute (the system recogniser) while the model is
// still downloading or loading. The application model builds it with its readiness check and
// sets or clears the substitute; the controller only sees a Transcriber.

#include "Speech/Transcriber.h"

#include <functional>
#include <memory>
#include <mutex>

class StandInTranscriber : public Transcriber
{
public:
    // Answers whether the primary is ready. Asked at every use, from any thread; it must answer
    // at once (for Whisper: whether the model is loaded), never wait for a load.
    using ReadinessCheck = std::function<QCoro::Task<bool>()>;

    StandInTranscriber(std::shared_ptr<Transcriber> primary, ReadinessCheck isPrimaryReady);

    // Replaces the substitute (nullptr removes it). Any thread; never waits for a recognition.
    void setStandIn(std::shared_ptr<Transcriber> standIn);
    // A substitute is set and the primary is not ready.
    QCoro::Task<bool> usingStandIn();

    // The primary's transcription when it is ready, else the substitute's; with neither, fails
    // with TranscriberError::modelStillLoading. Failures pass through unchanged, never retried
    // with the other recogniser.
    QCoro::Task<QString> transcribe(std::vector<float> samples, CancelToken cancel) override;
    // Warms the primary when it is ready; the substitute is never warmed.
    QCoro::Task<> warmUp() override;

private:
    // Kept apart from the object so a call in flight outlives a replaced wrapper.
    struct Shared
    {
        std::shared_ptr<Transcriber> primary;
        ReadinessCheck isPrimaryReady;
        std::mutex lock; // guards standIn only; never held while a recogniser runs
        std::shared_ptr<Transcriber> standIn;

        std::shared_ptr<Transcriber> currentStandIn();
    };
    std::shared_ptr<Shared> m_shared;
};
