#pragma once

// A formatter for tests: answers each call from a script (a result or a failure per call), then
// from a function of the request (by default the transcript as one prose segment); waits a
// delay on a clock first (cancellable; VirtualClock in tests); keeps every request.
//
//   formatter.script.push_back(FakeFormatter::prose("Hello."));
//   formatter.script.push_back(FakeFailure::make("Quota exceeded"));

#include "Formatting/Formatter.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

class FakeFormatter : public Formatter
{
public:
    using Scripted = std::variant<FormatResult, std::exception_ptr>;
    using Answer = std::function<FormatResult(const FormatRequest &)>;

    explicit FakeFormatter(std::shared_ptr<Clock> clock = Clock::real());

    QCoro::Task<FormatResult> format(FormatRequest request, CancelToken cancel) override;
    void warmUp() override { ++warmUps; }

    // A result of one prose segment; one with a math segment (hasMath, spans); prose around one
    // formula: "Let $x$ be big.".
    static FormatResult prose(const QString &text);
    static FormatResult math(const QString &latex);
    static FormatResult proseAround(const QString &before, const QString &latex,
                                    const QString &after);

    std::deque<Scripted> script;
    Answer answer;
    double delaySeconds = 0;

    int calls = 0;
    int warmUps = 0;
    int cancelledCalls = 0;
    std::vector<FormatRequest> requests;

private:
    std::shared_ptr<Clock> m_clock;
};
