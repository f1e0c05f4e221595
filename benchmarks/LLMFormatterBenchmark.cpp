// The formatter's own work per request (prompt building, interpretation, KaTeX validation,
// finishing), measured with a completion client that answers at once.
#include "Formatting/LLMFormatter.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Gives the same stored answer to every request, ignoring the prompt and the cancel token. Its
// coroutine never suspends, which run() depends on.
class InstantClient : public LLMClient
{
public:
    explicit InstantClient(QString answer) : m_answer(std::move(answer)) { }
    QCoro::Task<LLMResponse> complete(LLMRequest, CancelToken) override
    {
        LLMResponse response;
        response.text = m_answer;
        co_return response;
    }

private:
    QString m_answer;
};

// Runs a task that finishes without suspending and gives its result.
FormatResult run(QCoro::Task<FormatResult> task)
{
    std::optional<FormatResult> result;
    // A QCoro task starts at once, so when nothing awaited suspends, the result is set before this
    // call returns. The task is a parameter, which keeps it in the coroutine's frame; a captured
    // one would die with the temporary lambda.
    [](QCoro::Task<FormatResult> t, std::optional<FormatResult> &out) -> QCoro::Task<> {
        out = co_await t;
    }(std::move(task), result);
    // Throws std::bad_optional_access if the task suspended or ended with an exception, as the
    // result is then still empty.
    return result.value();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The raw literals keep both backslashes, so JSON decoding turns \\sin into the LaTeX command
    // \sin.
    const QString answer = QString::fromUtf8(
        R"json({"segments":[{"kind":"text","content":"By the chain rule, the derivative of "},)json"
        R"json({"kind":"math","content":"\\sin(x^2)"},{"kind":"text","content":" is "},)json"
        R"json({"kind":"math","content":"2x \\cos(x^2)"},{"kind":"text","content":"."}]})json");
    LLMFormatter formatter(std::make_shared<InstantClient>(answer),
                           std::make_shared<KaTeXValidator>(KaTeXEngine::shared()),
                           QStringLiteral("gemini-3.5-flash-lite"), FormatterPrompt::shared());
    FormatRequest request;
    request.transcript = QStringLiteral(
        "by the chain rule the derivative of sine of x squared is two x cosine of x squared");
    request.mode = DictationMode::autoDetect;

    // Runs once untimed, so first-call costs stay out of the samples and the printed status shows
    // what is being measured.
    const FormatResult check = run(formatter.format(request, {}));
    std::printf("result: %s (%s)\n", qPrintable(check.text), qPrintable(rawValue(check.status)));

    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (int i = 0; i < 500; ++i) {
        const auto start = Clock::now();
        run(formatter.format(request, {}));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // The percentiles are read by index: of 500 sorted times, entry 250 is the median and entry
    // 450 the 90th percentile.
    std::sort(times.begin(), times.end());
    std::printf("formatter overhead per request (sentence with two formulas): %.3f ms median, "
                "%.3f ms 90th percentile (goal: under 2 ms median)\n",
                times[times.size() / 2], times[times.size() * 9 / 10]);
    return 0;
}
