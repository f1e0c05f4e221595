/*
 * Answers transcription calls after an optional wait, from the script first and then from the
 * answer function, while counting calls and overlaps.
 */
#include "FakeTranscriber.h"

FakeTranscriber::FakeTranscriber(std::shared_ptr<Clock> clock) : m_clock(std::move(clock))
{
    answer = [](const std::vector<float> &) { return QStringLiteral("text"); };
}

QCoro::Task<QString> FakeTranscriber::transcribe(std::vector<float> samples, CancelToken cancel)
{
    cancel.check();
    ++calls;
    received.push_back(samples);
    // The increment happens before the comparison, so the peak includes this call.
    mostInFlight = std::max(mostInFlight, ++inFlight);
    struct Landing
    {
        int &inFlight;
        ~Landing() { --inFlight; }
    } landing {inFlight};

    // Delay and script entry are both taken before the wait: overlapping calls get answers in call
    // order, whichever finishes first, and a cancelled call has still used up its entries.
    double delay = delaySeconds;
    if (!delays.empty()) {
        delay = delays.front();
        delays.pop_front();
    }
    std::optional<Scripted> scripted;
    if (!script.empty()) {
        scripted = script.front();
        script.pop_front();
    }
    if (delay > 0) {
        try {
            co_await Async::sleep(delay, cancel, m_clock);
        } catch (const Cancelled &) {
            ++cancelledCalls;
            throw;
        }
    }
    if (scripted) {
        if (const auto *error = std::get_if<TranscriberError>(&*scripted))
            throw *error;
        co_return std::get<QString>(*scripted);
    }
    co_return answer(samples);
}

QCoro::Task<> FakeTranscriber::warmUp()
{
    ++warmUps;
    co_return;
}
