#pragma once

// A transcriber for tests: answers each call from a script (a text or a failure per call), then
// from a function of the samples; waits a delay on a clock first (VirtualClock in tests, an
// infinite delay for a recogniser that never finishes); records the samples it received and
// how many calls ran at once.

#include "Speech/Transcriber.h"
#include "Speech/TranscriberError.h"

#include <QList>
#include <deque>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

class FakeTranscriber : public Transcriber
{
public:
    using Scripted = std::variant<QString, TranscriberError>;
    // Gives the text for samples or throws the failure.
    using Answer = std::function<QString(const std::vector<float> &)>;

    explicit FakeTranscriber(std::shared_ptr<Clock> clock = Clock::real());

    QCoro::Task<QString> transcribe(std::vector<float> samples, CancelToken cancel) override;
    QCoro::Task<> warmUp() override;

    // Answers for the next calls, in order; then `answer` (by default "text").
    std::deque<Scripted> script;
    Answer answer;
    // Seconds each call waits before answering; `delays` overrides it for the next calls.
    double delaySeconds = 0;
    std::deque<double> delays;

    int calls = 0;
    int warmUps = 0;
    int cancelledCalls = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    std::vector<std::vector<float>> received;

private:
    std::shared_ptr<Clock> m_clock;
};
