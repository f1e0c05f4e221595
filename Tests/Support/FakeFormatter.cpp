/*
 * Each call of format takes at most one script entry, waits the delay, then returns that entry's
 * result, throws its failure, or asks `answer` if the script was empty. The static builders make
 * results to put in the script or return from `answer`.
 */
#include "FakeFormatter.h"

FakeFormatter::FakeFormatter(std::shared_ptr<Clock> clock) : m_clock(std::move(clock))
{
    answer = [](const FormatRequest &request) { return prose(request.transcript); };
}

FormatResult FakeFormatter::prose(const QString &text)
{
    FormatResult result;
    result.text = text;
    result.segments = {Segment::text(text)};
    result.resolvedMode = DictationMode::dictate;
    return result;
}

FormatResult FakeFormatter::math(const QString &latex)
{
    FormatResult result;
    result.text = QStringLiteral("$%1$").arg(latex);
    result.spans = {latex};
    result.hasMath = true;
    result.segments = {Segment::math(latex)};
    result.resolvedMode = DictationMode::equation;
    return result;
}

FormatResult FakeFormatter::proseAround(const QString &before, const QString &latex,
                                        const QString &after)
{
    // Starts from prose for the text and the dictate mode, then replaces its single segment: "Let
    // ", "x" and " be big." give three segments.
    FormatResult result = prose(before + QLatin1Char('$') + latex + QLatin1Char('$') + after);
    result.spans = {latex};
    result.hasMath = true;
    result.segments = {Segment::text(before), Segment::math(latex), Segment::text(after)};
    return result;
}

QCoro::Task<FormatResult> FakeFormatter::format(FormatRequest request, CancelToken cancel)
{
    cancel.check();
    ++calls;
    requests.push_back(request);
    // Taken before the wait, so a call cancelled during the delay has still used up its entry.
    std::optional<Scripted> scripted;
    if (!script.empty()) {
        scripted = script.front();
        script.pop_front();
    }
    if (delaySeconds > 0) {
        try {
            co_await Async::sleep(delaySeconds, cancel, m_clock);
        } catch (const Cancelled &) {
            ++cancelledCalls;
            throw;
        }
    }
    if (scripted) {
        if (const auto *failure = std::get_if<std::exception_ptr>(&*scripted))
            std::rethrow_exception(*failure);
        co_return std::get<FormatResult>(*scripted);
    }
    co_return answer(request);
}
