// The warm-up of a result's path runs on another thread beside the same pieces at work on this
// one (as beside a first dictation), and changes none of their answers.

#include "Dictation/ResultPathWarmUp.h"
#include "Insertion/InsertionContext.h"
#include "Insertion/InsertionPlanner.h"
#include "Insertion/UnicodeMath.h"
#include "Validation/KaTeXEngine.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

struct Answers
{
    InsertionPlan fitted;
    QString readable;

    bool operator==(const Answers &) const = default;
};

// A dictation's last steps: the plan of a result with formulas, fitted to the text before it,
// and its readable form.
Answers dictationSteps()
{
    const KaTeXEngine &katex = KaTeXEngine::shared();
    const Segments segments {Segment::text(QStringLiteral("The square of ")),
                             Segment::math(QStringLiteral("\\frac{a}{b}")),
                             Segment::text(QStringLiteral(" is small."))};
    const InsertionPlan plan = InsertionPlanner(katex).plan(
        segments, DictationMode::dictate, InsertionMethod::paste(Delimiters::dollar()));
    return {InsertionContext::fit(plan, QStringLiteral("Words so far, "), true, {}),
            UnicodeMath(katex).readable(QStringLiteral("The square of $\\frac{a}{b}$."))};
}

} // namespace

TEST(ResultPathWarmUp, RunsBesideADictationsStepsWithoutChangingTheirAnswers)
{
    std::thread warming(&ResultPathWarmUp::run);
    const Answers beside = dictationSteps();
    warming.join();

    const Answers after = dictationSteps();
    EXPECT_EQ(beside, after);
    EXPECT_FALSE(after.fitted.summary.isEmpty());
    EXPECT_FALSE(after.readable.isEmpty());
    // Running again changes nothing either.
    ResultPathWarmUp::run();
    EXPECT_EQ(dictationSteps(), after);
}
