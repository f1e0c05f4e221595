/*
 * Pins the figures and the text that an evaluation reports: latency percentiles, run totals, judge
 * control results and the benchmark table. The tests build small inputs by hand with item() and
 * summary(), pass them to the summary types and compare report lines exactly. The same values then
 * go through JSON and back, where an absent optional leaves no key and a missing required key
 * throws DecodingError.
 */
#include "Eval/BenchmarkSummary.h"
#include "Eval/EvalSummary.h"

#include <gtest/gtest.h>

namespace {

QList<double> range(int from, int to)
{
    QList<double> values;
    for (int i = from; i <= to; ++i)
        values.append(i);
    return values;
}

TEST(LatencyStats, NearestRankWithoutInterpolation)
{
    EXPECT_EQ(LatencyStats::make({}), std::nullopt);
    EXPECT_EQ(LatencyStats::make({2.5}), (LatencyStats {1, 2.5, 2.5, 2.5}));
    // Input need not be sorted. The fields are count, p50, p95 and mean: for 1 and 3 the ranks are
    // ceil(0.5 * 2) = 1 and ceil(0.95 * 2) = 2, which pick 1 and 3, and the mean is 2.
    EXPECT_EQ(LatencyStats::make({3, 1}), (LatencyStats {2, 1, 3, 2}));
    EXPECT_EQ(LatencyStats::make(range(1, 20)), (LatencyStats {20, 10, 19, 10.5}));
    const auto hundred = LatencyStats::make(range(1, 100));
    EXPECT_EQ(hundred->p50, 50);
    EXPECT_EQ(hundred->p95, 95);
}

// The latency is fixed at 2 seconds, while attemptSeconds stays empty unless given, so the two
// latency lines of a report can count different numbers of items.
ItemResult item(QString category, bool correct, bool strict, FormatResult::Status status,
                std::optional<double> attempt = std::nullopt)
{
    ItemResult r;
    r.category = std::move(category);
    r.correct = correct;
    r.correctStrict = strict;
    r.valid = true;
    r.status = status;
    r.latencySeconds = 2;
    r.attemptSeconds = attempt;
    return r;
}

TEST(EvalSummary, CountsAndReports)
{
    QList<ItemResult> results;
    // Even i is algebra and odd i calculus, 20 each. In algebra i < 30 gives 15 correct (75%) and
    // i < 25 gives 13 strict (65%). Over both, 30 correct less 25 strict leaves 5 accepted by the
    // judge.
    for (int i = 0; i < 40; ++i)
        results.append(item(i % 2 ? "calculus" : "algebra", i < 30, i < 25,
                            i < 35 ? FormatResult::Status::ok : FormatResult::Status::repaired));
    // This category gets no row of its own: the totals count 41 items, but perCategory holds two
    // entries.
    results.append(item("unknown", false, false, FormatResult::Status::fellBack, 1.0));
    results.last().leftAsProse = true;
    const JudgeCheck check {3, 1, {"kw-2", "kw-9"}, 2, 2, 0};
    const EvalSummary s
        = EvalSummary::make("dev", "text", "model-x", nullptr, "0123456789abcdef", results, check);
    EXPECT_EQ(s.items, 41);
    EXPECT_EQ(s.judgeAccepts, 5);
    EXPECT_EQ(s.fellBack, 1);
    ASSERT_EQ(s.perCategory.size(), 2);
    EXPECT_EQ(s.perCategory[0].category, QStringLiteral("algebra"));
    EXPECT_EQ(s.perCategory[0].items, 20);

    const QStringList lines = s.report().split('\n');
    // Seven lines for the whole run, then one for each of the two categories.
    ASSERT_EQ(lines.size(), 9) << s.report().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("set=dev input=text model=model-x prompt=0123456789ab"));
    EXPECT_EQ(lines[1],
              QStringLiteral("accuracy 73.2% (30/41)   strict 61.0% (25)   judge accepts 5"));
    EXPECT_EQ(
        lines[2],
        QStringLiteral("validity 100.0% (41/41)   first pass valid 35   repaired 5   fell back 1"));
    EXPECT_EQ(lines[3], QStringLiteral("plain prose left as prose 1/1"));
    EXPECT_EQ(
        lines[4],
        QStringLiteral(
            "judge known wrong rejected 1/3 ACCEPTED: kw-2, kw-9   known equivalent accepted 2/2"));
    EXPECT_EQ(lines[5],
              QStringLiteral("formatter latency, successful attempts: p50 1.00s p95 1.00s (n=1)"));
    EXPECT_EQ(
        lines[6],
        QStringLiteral("formatter latency, with rate limit waits: p50 2.00s p95 2.00s (n=41)"));
    EXPECT_EQ(
        lines[7],
        QStringLiteral("  algebra                             75.0%  strict  65.0%  (15/20)"));

    const Json j = s;
    EXPECT_FALSE(j.contains("judgeModel"));
    EXPECT_EQ(j.get<EvalSummary>(), s);
    Json missing = j;
    missing.erase("items");
    EXPECT_THROW(missing.get<EvalSummary>(), DecodingError);
}

TEST(EvalSummary, EmptyRunHasNoDivisionByZero)
{
    const EvalSummary s = EvalSummary::make("dev", "text", "m", nullptr, "p", {}, std::nullopt);
    EXPECT_EQ(s.accuracy, 0);
    EXPECT_EQ(s.formatterLatency, std::nullopt);
    EXPECT_EQ(s.report().split('\n').size(), 3);
}

TEST(JudgeCheck, PassesOnlyWithEveryControlRight)
{
    // With no controls there is nothing to get wrong, so an empty check passes.
    EXPECT_TRUE(JudgeCheck {}.passed());
    // The three failures in turn: known wrong pairs accepted, a known equivalent pair not
    // accepted, and a control without a verdict.
    EXPECT_FALSE((JudgeCheck {2, 0, {"a", "b"}, 0, 0, 0}.passed()));
    EXPECT_FALSE((JudgeCheck {1, 1, {}, 2, 1, 0}.passed()));
    EXPECT_FALSE((JudgeCheck {1, 1, {}, 0, 0, 1}.passed()));
    const Json j = JudgeCheck {1, 1, {}, 1, 1, 0};
    // A controlsWithoutVerdict of zero is not written, which leaves five of the six fields.
    EXPECT_EQ(j.size(), 5u);
    Json missing = j;
    missing.erase("knownEquivalent");
    EXPECT_THROW(missing.get<JudgeCheck>(), DecodingError);
}

BenchmarkSummary summary()
{
    BenchmarkSummary s;
    s.formatterModel = "fmt";
    s.judgeModel = "judge";
    s.whisperModel = "small.en";
    s.dev = BenchmarkSummary::SetScore::from(120, 0.9333, 0.9, 1, 10, 10, "p");
    s.plainProseCombined = 1;
    return s;
}

TEST(BenchmarkSummary, TableRowsAndSentence)
{
    BenchmarkSummary s = summary();
    const QStringList lines = s.readmeTable().split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], QStringLiteral("| Dev, text input | 120 | 93.3% | 90.0% | 100.0% |"));
    EXPECT_EQ(lines[4],
              QStringLiteral("Plain prose left as prose (dev + held out): 100.0%. Formatter: "
                             "`fmt`. Judge: `judge`. Speech: WhisperRuntime `small.en`."));
    s.audio
        = BenchmarkSummary::AudioScore {true, "small.en", s.dev, 0.1, std::nullopt, std::nullopt};
    const QString withAudio = s.readmeTable();
    EXPECT_TRUE(withAudio.split('\n')[3].startsWith("| Audio, end to end (synthetic voices) | "));
    s.comparison = BenchmarkSummary::Comparison {};
    s.audioWithoutVocabulary = s.audio;
    EXPECT_EQ(s.readmeTable(), withAudio);
}

TEST(BenchmarkSummary, CountsRoundHalvesAwayAndJsonRoundTrips)
{
    // 7 * 0.5 = 3.5 rounds up to 4, and 7 * 0.25 = 1.75 rounds to 2. A rate that is not a number
    // gives a count of 0.
    const auto score = BenchmarkSummary::SetScore::from(7, 0.5, 0.25, 1, 0, 0, "p");
    EXPECT_EQ(score.correct, 4);
    EXPECT_EQ(score.strictCorrect, 2);
    EXPECT_EQ(BenchmarkSummary::SetScore::from(7, std::nan(""), 1e300, 1, 0, 0, "p").correct, 0);

    const BenchmarkSummary s = summary();
    const Json j = s;
    for (const char *key :
         {"heldout", "audio", "audioWithoutVocabulary", "formatterLatency", "comparison"})
        EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_EQ(j.get<BenchmarkSummary>(), s);
    // A key the reader does not know is ignored, so a file with added fields still loads.
    Json extra = j;
    extra["unknown"] = 1;
    EXPECT_EQ(extra.get<BenchmarkSummary>(), s);
    Json missing = j;
    missing.erase("heldoutRunsUsed");
    EXPECT_THROW(missing.get<BenchmarkSummary>(), DecodingError);
}

} // namespace
