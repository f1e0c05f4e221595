/*
 * Tests a judge that asks a language model whether pairs of formulas mean the same. Pairs to be
 * scored are mixed with known wrong and known equivalent controls, put in an order derived from
 * their ids, and sent in batches; the answers are matched back by position. The controls yield a
 * check that tells whether the judge can be relied on. A fake client stands in for the model and
 * records requests, and run() drives each coroutine to its end and rethrows its failure. Loading
 * of pair files and the ids of the bundled controls are tested last.
 */
#include "Eval/EvalFile.h"
#include "Eval/Gold.h"
#include "Eval/MathJudge.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeLLMClient.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Both formulas are derived from the id, so a fake client can recognise a pair in the request text
// by looking for "ref " and its id.
MathJudge::Pair pair(const QString &id, DictationMode mode = DictationMode::equation)
{
    return MathJudge::Pair {id, mode, "ref " + id, "cand " + id, std::nullopt};
}

QList<MathJudge::Pair> pairs(const QStringList &ids)
{
    QList<MathJudge::Pair> list;
    for (const QString &id : ids)
        list.append(pair(id));
    return list;
}

QStringList ids(const QList<MathJudge::Pair> &list)
{
    QStringList out;
    for (const auto &p : list)
        out.append(p.id);
    return out;
}

// Answers every request with `same` for each position, by index.
LLMResponse answerAll(const LLMRequest &request, bool same)
{
    const qsizetype count = request.userText.count(QStringLiteral("] Mode: "));
    Json rows = Json::array();
    for (qsizetype i = 1; i <= count; ++i)
        rows.push_back({{"index", i}, {"reason", "r"}, {"same", same}});
    return FakeLLMClient::text(QString::fromUtf8(JsonCoding::encode(Json {{"verdicts", rows}})));
}

// Turns a coroutine into a plain call for the tests. A failure is rethrown here, which is what
// lets EXPECT_THROW see errors raised inside the task; without it the empty value would be read.
template<typename T> T run(QCoro::Task<T> task)
{
    auto outcome = AsyncTesting::observe(std::move(task));
    AsyncTesting::runUntil([&] { return outcome->ended; });
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    return *outcome->value;
}

TEST(MathJudgeOrder, ShufflesByIdsAlone)
{
    // The expected orders are fixed results of the shuffle. A change to how the order is derived
    // from the ids shows up here, and it would also change which pairs share a request.
    EXPECT_EQ(ids(MathJudge::shuffled(pairs({"c", "a", "b"}))), (QStringList {"b", "c", "a"}));
    EXPECT_EQ(ids(MathJudge::shuffled(pairs({"p5", "p3", "p1", "p4", "p2"}))),
              (QStringList {"p1", "p4", "p2", "p3", "p5"}));
    EXPECT_EQ(ids(MathJudge::shuffled(pairs({"z"}))), QStringList {"z"});
    EXPECT_TRUE(MathJudge::shuffled({}).isEmpty());
}

TEST(MathJudgeOrder, SplitMixFollowsThePublishedSequence)
{
    // The constants are the first two outputs for seed 0. They tie the generator to the known
    // algorithm, so the shuffle gives the same order on each platform.
    SplitMix64 generator(0);
    EXPECT_EQ(generator.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(generator.next(), 0x6E789E6AA1B965F4ULL);
}

TEST(MathJudge, BatchesRequestsAndBuildsTheirText)
{
    auto client
        = std::make_shared<FakeLLMClient>([](const LLMRequest &r) { return answerAll(r, true); });
    const MathJudge judge(client, "gemini-3.5-flash", 2);
    const auto result = run(judge.run(pairs({"a", "b", "c", "d", "e"}), {}, {}));
    // Five pairs in batches of two make requests of 2, 2 and 1, so the last one announces a single
    // pair.
    ASSERT_EQ(client->requests.size(), 3u);
    const LLMRequest &last = client->requests.back();
    // The compared text stops before the id, because which pair comes last is up to the shuffle.
    EXPECT_TRUE(last.userText.startsWith(
        "Judge each of these 1 pairs independently.\n\n[1] Mode: equation\nReference: ref "));
    EXPECT_FALSE(last.userText.endsWith('\n'));
    EXPECT_EQ(last.model, QStringLiteral("gemini-3.5-flash"));
    EXPECT_EQ(last.maxOutputTokens, 16384);
    EXPECT_EQ(last.temperature, 0);
    EXPECT_EQ(last.thinkingLevel, QStringLiteral("low"));
    EXPECT_EQ(last.responseSchemaJSON, MathJudge::responseSchemaJSON);
    EXPECT_EQ(last.systemPrompt, judge.systemPrompt());
    // These three are optional fields, and the judge leaves each of them unset.
    EXPECT_FALSE(last.purpose || last.dictation || last.kind);
    EXPECT_EQ(result.verdicts.size(), 5);
    // Pins the length of the schema text, so that an edit to it can't pass unnoticed.
    EXPECT_EQ(MathJudge::responseSchemaJSON.size(), 242);

    const QString two = MathJudge::requestText({pair("x", DictationMode::autoDetect), pair("y")});
    EXPECT_EQ(two,
              QStringLiteral("Judge each of these 2 pairs independently.\n\n"
                             "[1] Mode: auto\nReference: ref x\nCandidate: cand x\n\n"
                             "[2] Mode: equation\nReference: ref y\nCandidate: cand y"));
}

TEST(MathJudge, SameRequestsWhateverTheArgumentOrder)
{
    auto first
        = std::make_shared<FakeLLMClient>([](const LLMRequest &r) { return answerAll(r, false); });
    auto second
        = std::make_shared<FakeLLMClient>([](const LLMRequest &r) { return answerAll(r, false); });
    // Both runs hold the ids a, b, kw-1 and ke-1 but spread them differently over the three
    // arguments. Equal request texts prove that neither the order nor the wording gives away to
    // the model which pairs are controls.
    run(MathJudge(first, "m", 2).run(pairs({"a", "b"}), pairs({"kw-1"}), pairs({"ke-1"})));
    run(MathJudge(second, "m", 2).run(pairs({"ke-1", "b"}), pairs({"a"}), pairs({"kw-1"})));
    ASSERT_EQ(first->requests.size(), second->requests.size());
    for (size_t i = 0; i < first->requests.size(); ++i)
        EXPECT_EQ(first->requests[i].userText, second->requests[i].userText);
}

TEST(MathJudge, ReadsAnswersByIndexAndToleratesBadOnes)
{
    // One batch of three: rows out of order, a repeated index, indexes out of range, and no row
    // for position 2.
    const QString answer = QStringLiteral(
        R"({"verdicts":[{"index":3,"reason":"first","same":true},{"index":1,"reason":"one","same":true},)"
        R"({"index":3,"reason":"second","same":false},{"index":0,"reason":"x","same":true},)"
        R"({"index":4,"reason":"x","same":true}]})");
    auto client
        = std::make_shared<FakeLLMClient>(FakeLLMClient::script({FakeLLMClient::text(answer)}));
    const MathJudge judge(client, "m", 3);
    const auto verdicts = run(judge.judgeBatch(pairs({"a", "b", "c"})));
    EXPECT_EQ(verdicts,
              (QList<MathJudge::Verdict> {
                  {"one", true}, {MathJudge::noVerdictReason, false}, {"first", true}}));

    // One bad row is enough to lose the whole answer: the third text has a valid index but no
    // reason, and both pairs end without a verdict. The judge reports this in the verdicts and
    // does not throw.
    for (const QString &bad : {QStringLiteral("not json"), QStringLiteral(R"({"rows":[]})"),
                               QStringLiteral(R"({"verdicts":[{"index":1,"same":true}]})")}) {
        auto badClient
            = std::make_shared<FakeLLMClient>(FakeLLMClient::script({FakeLLMClient::text(bad)}));
        const auto none = run(MathJudge(badClient, "m", 3).judgeBatch(pairs({"a", "b"})));
        EXPECT_EQ(none,
                  (QList<MathJudge::Verdict> {{MathJudge::noVerdictReason, false},
                                              {MathJudge::noVerdictReason, false}}));
    }
}

TEST(MathJudge, ControlsMakeTheCheck)
{
    // Accepts everything except "kw-2"; the batch holding "ke-2" is unreadable.
    auto client = std::make_shared<FakeLLMClient>([](const LLMRequest &r) {
        if (r.userText.contains("ref ke-2"))
            return FakeLLMClient::text("garbage");
        const qsizetype count = r.userText.count(QStringLiteral("] Mode: "));
        Json rows = Json::array();
        for (qsizetype i = 1; i <= count; ++i) {
            const bool kw2 = r.userText.contains(
                QStringLiteral("[%1] Mode: equation\nReference: ref kw-2").arg(i));
            rows.push_back({{"index", i}, {"reason", "r"}, {"same", !kw2}});
        }
        return FakeLLMClient::text(
            QString::fromUtf8(JsonCoding::encode(Json {{"verdicts", rows}})));
    });
    // A batch size of 1 gives each pair its own request, so the garbage answer costs ke-2 its
    // verdict and no other pair.
    const MathJudge judge(client, "m", 1);
    const auto result
        = run(judge.run(pairs({"item"}), pairs({"kw-3", "kw-1", "kw-2"}), pairs({"ke-1", "ke-2"})));
    // Verdicts are returned for the scored items alone; the controls only feed the check.
    EXPECT_EQ(result.verdicts.keys(), QStringList {"item"});
    EXPECT_EQ(result.check.knownWrong, 3);
    // Accepted wrong controls are listed by id in the order they were passed in, so kw-3 comes
    // before kw-1.
    EXPECT_EQ(result.check.knownWrongAccepted, (QStringList {"kw-3", "kw-1"}));
    EXPECT_EQ(result.check.knownWrongRejected, 1);
    EXPECT_EQ(result.check.knownEquivalent, 2);
    // Of the two equivalent controls just ke-1 is accepted. The unread ke-2 is counted in
    // controlsWithoutVerdict.
    EXPECT_EQ(result.check.knownEquivalentAccepted, 1);
    EXPECT_EQ(result.check.controlsWithoutVerdict, 1);
    EXPECT_FALSE(result.check.passed());
}

TEST(MathJudge, AJudgeThatAnswersNothingDoesNotPass)
{
    auto client = std::make_shared<FakeLLMClient>(
        [](const LLMRequest &) { return FakeLLMClient::text("{}"); });
    const auto result = run(MathJudge(client, "m", 4).run({}, pairs({"kw-1"}), pairs({"ke-1"})));
    // No verdict is no rejection either.
    EXPECT_EQ(result.check.knownWrongRejected, 0);
    EXPECT_TRUE(result.check.knownWrongAccepted.isEmpty());
    EXPECT_EQ(result.check.knownEquivalentAccepted, 0);
    // Both controls count as unanswered. This is what keeps a silent judge from passing, as it has
    // accepted no wrong pair.
    EXPECT_EQ(result.check.controlsWithoutVerdict, 2);
    EXPECT_FALSE(result.check.passed());
}

TEST(MathJudge, NoPairsSendNothingAndPass)
{
    auto client = std::make_shared<FakeLLMClient>();
    const auto result = run(MathJudge(client, "m", 4).run({}, {}, {}));
    EXPECT_EQ(client->calls, 0);
    EXPECT_TRUE(result.verdicts.isEmpty());
    EXPECT_EQ(result.check, JudgeCheck {});
    // Without controls there is nothing to fail, so a passed check alone does not show that
    // controls were run.
    EXPECT_TRUE(result.check.passed());
}

TEST(MathJudge, RefusesDuplicateIdsBeforeSendingAnything)
{
    auto client = std::make_shared<FakeLLMClient>();
    const MathJudge judge(client, "m", 4);
    // Ids must be unique over all three arguments together, not just within one, because they
    // identify the pairs after mixing.
    EXPECT_THROW(run(judge.run(pairs({"a"}), pairs({"a"}), {})), MathJudgeError);
    EXPECT_THROW(run(judge.run({}, {}, pairs({"k", "k"}))), MathJudgeError);
    EXPECT_EQ(client->calls, 0);
    // A batch size of 0 is refused by the constructor, before there is a run.
    EXPECT_THROW(MathJudge(client, "m", 0), MathJudgeError);
}

TEST(MathJudge, AFailedBatchEndsTheRun)
{
    // The request built here exists to give answerAll one header to count, which makes an answer
    // with a single row.
    auto client = std::make_shared<FakeLLMClient>(
        FakeLLMClient::script({answerAll(LLMRequest {.userText = "[1] Mode: "}, true),
                               LLMError::emptyResponse(std::nullopt), FakeLLMClient::text("{}")}));
    EXPECT_THROW(run(MathJudge(client, "m", 1).run(pairs({"a", "b", "c"}), {}, {})), LLMError);
    // The third answer is never asked for: the run stops at the second request and the error
    // reaches the caller.
    EXPECT_EQ(client->calls, 2);
}

TEST(MathJudge, FingerprintFollowsModelPromptAndBatchSizeButNotTheClient)
{
    auto one = std::make_shared<FakeLLMClient>();
    auto two = std::make_shared<FakeLLMClient>();
    const QString base = MathJudge(one, "m", 4).fingerprint();
    EXPECT_EQ(base.size(), 64);
    EXPECT_EQ(MathJudge(two, "m", 4).fingerprint(), base);
    EXPECT_NE(MathJudge(one, "m", 5).fingerprint(), base);
    EXPECT_NE(MathJudge(one, "n", 4).fingerprint(), base);
}

TEST(MathJudgePairs, LoadsLinesAndFailsOnTheFirstBadOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pairs.jsonl");
    // Each call replaces the file's contents, and the file is closed on return, so the loader sees
    // the new bytes.
    const auto write = [&](const QByteArray &bytes) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    };
    write(R"({"id":"a","mode":"equation","reference":"x","candidate":"y","why":"w"})"
          "\r\n\r\n"
          R"({"id":"b","mode":"auto","reference":"x","candidate":"y","why":null})"
          "\n");
    const auto loaded = MathJudge::loadPairs(path);
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].why, QStringLiteral("w"));
    // An explicit null is read as no value, not as an empty string.
    EXPECT_EQ(loaded[1].why, std::nullopt);
    EXPECT_EQ(loaded[1].mode, DictationMode::autoDetect);
    write(R"({"id":"a","mode":"equation","reference":"x","candidate":"y"})"
          "\n  \n");
    EXPECT_THROW(MathJudge::loadPairs(path), GoldError);
    EXPECT_THROW(MathJudge::loadPairs(dir.filePath("none")), EvalFileError);
}

TEST(MathJudgePairs, TheShippedControlsAreUniqueAndPrefixed)
{
    const auto wrong = MathJudge::loadPairs(":/TesselCore/eval/known_wrong.jsonl");
    const auto equivalent = MathJudge::loadPairs(":/TesselCore/eval/known_equivalent.jsonl");
    EXPECT_GE(wrong.size(), 5);
    EXPECT_GE(equivalent.size(), 5);
    // One set is shared by both loops, so an id found in both files fails too. The judge would
    // refuse such a pair of lists before sending anything.
    QSet<QString> seen;
    for (const auto &p : wrong) {
        EXPECT_TRUE(p.id.startsWith("kw-"));
        EXPECT_FALSE(seen.contains(p.id));
        seen.insert(p.id);
    }
    for (const auto &p : equivalent) {
        EXPECT_TRUE(p.id.startsWith("ke-"));
        EXPECT_FALSE(seen.contains(p.id));
        seen.insert(p.id);
    }
}

} // namespace
