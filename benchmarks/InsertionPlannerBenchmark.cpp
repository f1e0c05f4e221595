// Planning runs on the main thread for every dictation: the median time to plan one paragraph
// with five formulas for each insertion method, on the shared KaTeX engine once it is loaded.
#include "BenchmarkTiming.h"
#include "Insertion/InsertionPlanner.h"
#include "Validation/KaTeXEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

// Times the planning of one fixed paragraph for each of five insertion methods, after a first
// small plan has paid for the loading of the shared KaTeX engine. The paragraph alternates prose
// and formulas, eleven segments in all, and one planner serves every call. The step count and the
// note printed beside a median come from a plan made while timing that method.
int main()
{
    // The clock starts before the shared engine is asked for, so loading done by that call counts
    // in the figure printed below.
    const auto loadStart = SteadyClock::now();
    const InsertionPlanner planner(KaTeXEngine::shared());
    // The plan itself is dropped. Work put off until a first formula is planned lands here, not in
    // the first method's median.
    planner.plan({Segment::math(QStringLiteral("x"))}, DictationMode::dictate,
                 InsertionMethod::pasteMathML());
    std::printf("one-time loading of KaTeX and a first plan: %.1f ms\n",
                millisecondsSince(loadStart));

    const Segments paragraph {
        Segment::text(QStringLiteral("Suppose that")),
        Segment::math(QStringLiteral("f(x) = x^2 + 3x - 4")),
        Segment::text(QStringLiteral("on the interval")),
        Segment::math(QStringLiteral("[0, 1]")),
        Segment::text(QStringLiteral(", and that its derivative")),
        Segment::math(QStringLiteral("f'(x) = 2x + 3")),
        Segment::text(QStringLiteral("never vanishes there. Then the integral")),
        Segment::math(QStringLiteral("\\int_0^1 f(x)\\,dx = \\frac{1}{3} + \\frac{3}{2} - 4")),
        Segment::text(QStringLiteral("is negative, and so is")),
        Segment::math(QStringLiteral("\\sqrt{\\alpha^2 + \\beta^2} - \\sum_{i=1}^{n} a_i")),
        Segment::text(QStringLiteral("for every choice of the coefficients.")),
    };

    // Each row pairs a printed label with its method, so timing another method takes one more row.
    const struct
    {
        const char *name;
        InsertionMethod method;
    } methods[] = {
        {"paste", InsertionMethod::paste(Delimiters::dollar())},
        {"blocked", InsertionMethod::blocked(QStringLiteral("Off."))},
        {"pasteMathML", InsertionMethod::pasteMathML()},
        {"googleDocsEquation", InsertionMethod::googleDocsEquation()},
        {"pasteReadable", InsertionMethod::pasteReadable()},
    };
    std::printf("paragraph: %lld segments, five formulas\n",
                static_cast<long long>(paragraph.size()));
    for (const auto &m : methods) {
        // Declared outside the lambda so that the last timed plan is still there for the printed
        // line.
        InsertionPlan plan;
        const double median = medianMilliseconds(
            [&] { plan = planner.plan(paragraph, DictationMode::dictate, m.method); });
        std::printf("%-19s %.3f ms median (%lld steps%s)\n", m.name, median,
                    static_cast<long long>(plan.steps.size()), plan.note ? ", with a note" : "");
    }
    return 0;
}
