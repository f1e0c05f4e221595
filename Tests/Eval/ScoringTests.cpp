/*
 * Tests how a formatted answer is scored against its gold item, first by fixed rules and then by
 * the judge. The scorer checks validity, math and prose and gives the first failure that applies;
 * when just the math differs, it marks the item for the judge. A verdict applied later can turn
 * that item correct, while its strict result stays as it was. The last test runs this whole path
 * with a fake client and then takes a result through JSON and back.
 */
#include "Eval/Scoring.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeLLMClient.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <gtest/gtest.h>

namespace {

// Static because the scorers keep a pointer to it; it has to outlive each scorer built below.
const KaTeXValidator &validator()
{
    static const KaTeXValidator v(KaTeXEngine::shared());
    return v;
}

ItemScorer scorer()
{
    return ItemScorer {&validator(), StrictMatcher(KaTeXEngine::shared()), 0.2};
}

// Derives the spans and the math flag from the segments, so the fields can't contradict each
// other. The text is passed separately and must be kept in line with the segments by hand.
FormatResult result(const QString &text, const Segments &segments,
                    FormatResult::Status status = FormatResult::Status::ok)
{
    FormatResult r;
    r.text = text;
    r.segments = segments;
    for (const Segment &s : segments) {
        if (s.isMath())
            r.spans.append(s.value);
    }
    r.hasMath = !r.spans.isEmpty();
    r.status = status;
    r.latencySeconds = 1.5;
    r.llmCalls = 1;
    return r;
}

GoldItem gold(DictationMode mode, QString text, QString category = "algebra")
{
    return GoldItem {"g1", std::move(category), mode, "spoken", std::move(text), {}};
}

struct Case
{
    const char *name;
    GoldItem item;
    FormatResult result;
    // Empty when the item should be correct, which the loop below uses to derive the expected
    // flag.
    std::optional<QString> failure;
    bool needsJudge;
};

TEST(ItemScoring, GivesTheFirstFailureThatApplies)
{
    const QString plain = GoldItem::plainProseCategory;
    const std::vector<Case> cases {
        {"strictMatch", gold(DictationMode::equation, "\\dfrac{a}{b}"),
         result("\\frac{a}{b}", {Segment::math("\\frac{a}{b}")}), std::nullopt, false},
        {"invalidWinsOverEverything", gold(DictationMode::dictate, "Just words.", plain),
         result("Just $\\frac{$ words", {Segment::text("Just "), Segment::math("\\frac{")}),
         "invalid LaTeX", false},
        {"plainProseWithStrayBracket", gold(DictationMode::dictate, "Just words.", plain),
         result("Just \\( words", {Segment::text("Just \\( words")}), "added math to plain prose",
         false},
        {"plainProseCorrect", gold(DictationMode::dictate, "Just words.", plain),
         result("just words", {Segment::text("just words")}), std::nullopt, false},
        {"proseTooFar", gold(DictationMode::dictate, "a b c d e"),
         result("a b c x y", {Segment::text("a b c x y")}), "prose word error 40%", false},
        {"twoGoldOneSpan", gold(DictationMode::dictate, "Take $x$ and $y$."),
         result("Take $x$ and.",
                {Segment::text("Take "), Segment::math("x"), Segment::text(" and.")}),
         "math differs (not judged)", true},
        {"addedMath", gold(DictationMode::autoDetect, "No math here."),
         result("$x$", {Segment::math("x")}), "added math", false},
        {"fellBack", gold(DictationMode::equation, "x^2"),
         result("x squared", {Segment::text("x squared")}, FormatResult::Status::fellBack),
         "fell back to plain text", false},
        {"noMath", gold(DictationMode::equation, "x^2"),
         result("x squared", {Segment::text("x squared")}), "no math", false},
    };
    for (const Case &c : cases) {
        const ItemResult r = scorer().score(c.item, "in", c.result);
        EXPECT_EQ(r.failure, c.failure) << c.name;
        EXPECT_EQ(r.needsJudge, c.needsJudge) << c.name;
        EXPECT_EQ(r.correct, !c.failure.has_value()) << c.name;
        // Before a verdict is applied, the two flags have to agree.
        EXPECT_EQ(r.correct, r.correctStrict) << c.name;
    }
}

TEST(ItemScoring, ProseThresholdIsInclusiveAndOnlyForDictate)
{
    ItemScorer s = scorer();
    s.maxProseWER = 0.25;
    const ItemResult atLimit = s.score(gold(DictationMode::dictate, "a b c d"), "in",
                                       result("a b c x", {Segment::text("a b c x")}));
    // One wrong word out of four is exactly 0.25, a value that a double holds without rounding, so
    // the limit itself is what gets tested.
    EXPECT_EQ(atLimit.proseWER, 0.25);
    EXPECT_TRUE(atLimit.proseOK);
    const ItemResult automatic = s.score(gold(DictationMode::autoDetect, "a b c d"), "in",
                                         result("x y z", {Segment::text("x y z")}));
    // In auto mode no rate is computed, and prose that shares no word with the gold still passes.
    EXPECT_EQ(automatic.proseWER, std::nullopt);
    EXPECT_TRUE(automatic.proseOK);
}

TEST(ItemScoring, VerdictsTurnJudgedItems)
{
    ItemResult r = scorer().score(gold(DictationMode::equation, "x+1"), "in",
                                  result("1+x", {Segment::math("1+x"), Segment::math("y")}));
    ASSERT_TRUE(r.needsJudge);
    // Several formulas are joined with a space into the one candidate text shown to the judge.
    EXPECT_EQ(r.judgeCandidate(), QStringLiteral("1+x y"));
    ItemResult accepted = r;
    accepted.apply(MathJudge::Verdict {"same", true});
    EXPECT_TRUE(accepted.correct);
    // The strict flag stays false, so a report can still tell exact matches from those accepted by
    // the judge.
    EXPECT_FALSE(accepted.correctStrict);
    EXPECT_EQ(accepted.failure, std::nullopt);
    ItemResult rejected = r;
    rejected.apply(MathJudge::Verdict {"differs", false});
    EXPECT_EQ(rejected.failure, QStringLiteral("math differs (judge rejected)"));
    EXPECT_EQ(rejected.judgeReason, QStringLiteral("differs"));
    ItemResult none = r;
    // Without a verdict the item keeps its unjudged failure and stays marked for the judge.
    none.apply(std::nullopt);
    EXPECT_EQ(none, r);

    ItemResult notNeeded = scorer().score(gold(DictationMode::equation, "x"), "in",
                                          result("x", {Segment::math("x")}));
    const ItemResult before = notNeeded;
    // A strict match never asked for a verdict, so even a rejection leaves it unchanged.
    notNeeded.apply(MathJudge::Verdict {"no", false});
    EXPECT_EQ(notNeeded, before);
}

TEST(ItemScoring, JudgeAppliesVerdictsByIdAndCodesAsJson)
{
    QList<ItemResult> results {
        scorer().score(gold(DictationMode::equation, "x+1"), "in",
                       result("1+x", {Segment::math("1+x")})),
        scorer().score(gold(DictationMode::equation, "x"), "in", result("x", {Segment::math("x")})),
    };
    // The gold helper gives both results the id g1. Verdicts are assigned by id, so the second one
    // needs its own.
    results[1].id = "g2";
    auto client = std::make_shared<FakeLLMClient>([](const LLMRequest &r) {
        // Only the control has the reference "a". Rejecting this known wrong pair is what makes
        // the check pass, while the scored item is accepted.
        const bool kw = r.userText.contains("Reference: a\n");
        return FakeLLMClient::text(
            QStringLiteral(R"({"verdicts":[{"index":1,"reason":"ok","same":%1}]})")
                .arg(kw ? "false" : "true"));
    });
    // With one pair per request, the fixed index 1 in the answer fits each of them.
    const MathJudge judge(client, "m", 1);
    // The judge call writes the verdicts into results itself and returns only the check, so the
    // list must stay alive until the task has ended.
    auto outcome = AsyncTesting::observe(Scoring::judge(
        results, judge, {MathJudge::Pair {"kw-1", DictationMode::equation, "a", "b", std::nullopt}},
        {}));
    AsyncTesting::runUntil([&] { return outcome->ended; });
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_TRUE(outcome->value->passed());
    EXPECT_EQ(client->calls, 2); // the item and the control; g2 needs no judge
    EXPECT_TRUE(results[0].correct);
    EXPECT_EQ(results[0].judgeSame, true);

    const Json j = results[0];
    // Optional fields without a value are left out of the JSON instead of being written as null.
    EXPECT_FALSE(j.contains("proseWER"));
    EXPECT_FALSE(j.contains("failure"));
    EXPECT_EQ(j.at("mode"), "equation");
    EXPECT_EQ(j.get<ItemResult>(), results[0]);
    // A required field has no default when decoding, unlike the optional ones above.
    Json missing = j;
    missing.erase("valid");
    EXPECT_THROW(missing.get<ItemResult>(), DecodingError);
}

} // namespace
