/*
 * Tests the formatter against a fake client that plays scripted answers and records the requests
 * it gets. Fixture joins the two and runs the event loop until a request has ended. Short requests
 * follow the path from first call to repair to fallback; long ones are cut into pieces, sent
 * together and joined. The final test swaps in a validator that blocks, to see which thread checks
 * the formulas.
 */
#include "Formatting/LLMFormatter.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeLLMClient.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using Status = FormatResult::Status;

const QString cleanAnswer = QStringLiteral(
    R"({"segments":[{"kind":"text","content":"The area is "},{"kind":"math","content":"\\pi r^2"}]})");
// Valid JSON of the right shape whose formula does not parse, so it gets past decoding and fails
// in the KaTeX check.
const QString brokenMath = QStringLiteral(R"({"segments":[{"kind":"math","content":"\\frac{1"}]})");

// The client is shared with the formatter, so a test can set its delay beforehand and read its
// requests and counters afterwards.
struct Fixture
{
    // Takes answers played in order, each a response or an error to throw. Without any, the
    // fixture suits tests that make no call.
    explicit Fixture(QList<FakeLLMClient::Scripted> answers = {})
        : Fixture(FakeLLMClient::script(std::move(answers)))
    { }
    // Takes a function that builds the answer from the request, for tests where the number of
    // calls depends on how the transcript is cut.
    explicit Fixture(FakeLLMClient::Answer answer,
                     QString model = QStringLiteral("gemini-3.5-flash-lite"))
        : client(std::make_shared<FakeLLMClient>(std::move(answer))),
          formatter(client, std::make_shared<KaTeXValidator>(KaTeXEngine::shared()), model,
                    FormatterPrompt::shared())
    { }

    // Waits up to 20 seconds, then throws the failure again with its own type, so that tests can
    // expect LLMError or Cancelled.
    FormatResult format(FormatRequest request, CancelToken cancel = {})
    {
        const auto outcome
            = AsyncTesting::observe(formatter.format(std::move(request), std::move(cancel)));
        EXPECT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }, 20000));
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
        return outcome->value.value_or(FormatResult {});
    }

    std::shared_ptr<FakeLLMClient> client;
    LLMFormatter formatter;
};

// Leaves the other fields at their defaults, so this is a plain dictation with no notes,
// corrections or text to edit.
FormatRequest request(const QString &transcript, DictationMode mode = DictationMode::autoDetect)
{
    FormatRequest r;
    r.transcript = transcript;
    r.mode = mode;
    return r;
}

TEST(LLMFormatterSettings, FollowTheModelName)
{
    using G = LLMFormatter::GenerationSettings;
    EXPECT_EQ(LLMFormatter::generationSettings(QStringLiteral("gemini-3.5-flash-lite")),
              (G {QStringLiteral("minimal"), 1024}));
    EXPECT_EQ(LLMFormatter::generationSettings(QStringLiteral("gemini-3.8-flash")),
              (G {QStringLiteral("low"), 4096}));
    // Names are matched by case, so the same model in capitals gets the defaults: no thinking
    // level and 1024 tokens.
    EXPECT_EQ(LLMFormatter::generationSettings(QStringLiteral("GEMINI-3.8-FLASH")),
              (G {std::nullopt, 1024}));
}

TEST(LLMFormatterPipeline, CleanAnswerIsOkWithOneCall)
{
    Fixture f({FakeLLMClient::text(cleanAnswer, 0.7)});
    FormatRequest r = request(QStringLiteral("the area is pi r squared"));
    // This and the next two fields must each turn up in the request that the client receives: in
    // the user text, as dictation and as kind.
    r.notationNotes = QStringLiteral("bold vectors");
    r.dictationID = QStringLiteral("D1");
    r.isCleanup = true;
    const FormatResult result = f.format(r);
    EXPECT_EQ(result.status, Status::ok);
    EXPECT_EQ(result.problem, std::nullopt);
    EXPECT_EQ(result.llmCalls, 1);
    EXPECT_EQ(result.latencySeconds, 0.7);
    EXPECT_EQ(result.attemptSeconds, 0.35);
    EXPECT_EQ(result.spans, QStringList {QStringLiteral("\\pi r^2")});

    const std::vector<LLMRequest> sent = f.client->requests;
    ASSERT_EQ(sent.size(), 1u);
    const LLMRequest &first = sent[0];
    EXPECT_EQ(first.model, QStringLiteral("gemini-3.5-flash-lite"));
    EXPECT_EQ(first.systemPrompt, FormatterPrompt::shared().systemPrompt);
    EXPECT_EQ(first.userText,
              QStringLiteral("Mode: auto\nNotation notes: bold vectors\nTranscript: the area is pi "
                             "r squared"));
    EXPECT_EQ(first.temperature, 0);
    EXPECT_EQ(first.maxOutputTokens, 1024);
    EXPECT_EQ(first.thinkingLevel, QStringLiteral("minimal"));
    EXPECT_EQ(first.responseSchemaJSON, FormatterPrompt::responseSchemaJSON);
    // The first call of an ordinary request carries no purpose; edits and repairs do.
    EXPECT_EQ(first.purpose, std::nullopt);
    EXPECT_EQ(first.dictation, QStringLiteral("D1"));
    EXPECT_EQ(first.kind, QStringLiteral("cleanup"));
}

TEST(LLMFormatterPipeline, BrokenThenRepairedAnswer)
{
    // The JSON in this answer is fine, but the word before it makes the whole answer invalid.
    Fixture f({FakeLLMClient::text(QStringLiteral("Sure! {\"segments\":[]}"), 0.5),
               FakeLLMClient::text(cleanAnswer, 0.25)});
    const FormatResult result = f.format(request(QStringLiteral("the area is pi r squared")));
    EXPECT_EQ(result.status, Status::repaired);
    EXPECT_EQ(result.problem,
              QStringLiteral("The answer was not valid JSON in the required shape."));
    EXPECT_EQ(result.llmCalls, 2);
    // Times add up over both calls: 0.5 and 0.25 give 0.75, and the attempts, half of each, give
    // 0.375. These values are exact in binary, so comparing for equality works.
    EXPECT_EQ(result.latencySeconds, 0.75);
    EXPECT_EQ(result.attemptSeconds, 0.375);

    const std::vector<LLMRequest> sent = f.client->requests;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].purpose, QStringLiteral("repair"));
    // The repair request repeats the whole first message, then adds the refused answer, the reason
    // and the instruction, since the model keeps nothing from the first call.
    EXPECT_EQ(sent[1].userText,
              sent[0].userText
                  + QStringLiteral("\n\nYour previous answer was:\nSure! {\"segments\":[]}\nIt "
                                   "cannot be used: The answer was not valid JSON in the required "
                                   "shape.\nReturn corrected JSON for the same transcript, "
                                   "following every rule above."));
    // With purpose and user text set back, the repair must equal the first request, so model,
    // settings, schema and identifiers are the same for both calls.
    LLMRequest sameOtherwise = sent[1];
    sameOtherwise.purpose = sent[0].purpose;
    sameOtherwise.userText = sent[0].userText;
    EXPECT_EQ(sameOtherwise, sent[0]);
}

TEST(LLMFormatterPipeline, TwoBrokenAnswersFallBackToTheTidiedTranscript)
{
    struct Case
    {
        DictationMode mode;
        DictationMode resolved;
    };
    // With no usable answer to decide by, an open mode ends as dictate, while a mode the user
    // chose is kept.
    for (const Case c : {Case {DictationMode::autoDetect, DictationMode::dictate},
                         Case {DictationMode::equation, DictationMode::equation}}) {
        // The first answer fails as JSON and the second in KaTeX, so the problem below must come
        // from the second.
        Fixture f({FakeLLMClient::text(QStringLiteral("nope")), FakeLLMClient::text(brokenMath)});
        const FormatResult result = f.format(request(QStringLiteral("  one over \n"), c.mode));
        EXPECT_EQ(result.status, Status::fellBack);
        EXPECT_EQ(result.text, QStringLiteral("one over"));
        EXPECT_EQ(result.segments, Segments {Segment::text(QStringLiteral("one over"))});
        EXPECT_TRUE(result.spans.isEmpty());
        EXPECT_FALSE(result.hasMath);
        EXPECT_TRUE(
            result.problem
            && result.problem->startsWith(QStringLiteral("KaTeX could not parse `\\frac{1`")))
            << result.problem.value_or(QString()).toStdString();
        EXPECT_EQ(result.llmCalls, 2);
        EXPECT_EQ(result.resolvedMode, c.resolved);
    }
}

TEST(LLMFormatterPipeline, AnAnswerWithNothingToInsertIsRepairedThenFallsBack)
{
    // Answers of the right shape can still leave nothing to insert; the cases are no segments,
    // blank text, and a blank formula followed by blank text.
    const QString problem = AnswerInterpretation::Problem::noContent;
    for (
        const QString &empty :
        {QStringLiteral(R"({"segments":[]})"),
         QStringLiteral(R"({"segments":[{"kind":"text","content":"  \n\n "}]})"),
         QStringLiteral(
             R"({"segments":[{"kind":"math","content":" \n "},{"kind":"text","content":" "}]})")}) {
        Fixture repairedFixture({FakeLLMClient::text(empty), FakeLLMClient::text(cleanAnswer)});
        const FormatResult repaired
            = repairedFixture.format(request(QStringLiteral("pi r squared")));
        EXPECT_EQ(repaired.status, Status::repaired) << empty.toStdString();
        EXPECT_EQ(repaired.problem, problem);

        // The second answer is as empty as the first, so the transcript is used and the same
        // problem is reported.
        Fixture fellBackFixture({FakeLLMClient::text(empty), FakeLLMClient::text(empty)});
        const FormatResult fellBack = fellBackFixture.format(
            request(QStringLiteral("pi r squared"), DictationMode::dictate));
        EXPECT_EQ(fellBack.status, Status::fellBack) << empty.toStdString();
        EXPECT_EQ(fellBack.text, QStringLiteral("pi r squared"));
        EXPECT_EQ(fellBack.problem, problem);
    }
}

TEST(LLMFormatterPipeline, EditRequestUsesTheEditMessageAndIsNeverCut)
{
    Fixture f({FakeLLMClient::text(QStringLiteral("bad")), FakeLLMClient::text(cleanAnswer)});
    // 200 short sentences, 3400 characters in all. The two requests counted below are the first
    // call and its repair, not two pieces.
    FormatRequest r = request(QStringLiteral("make it squared. ").repeated(200));
    r.editing = QStringLiteral("$x$");
    r.isCleanup = true;
    const FormatResult result = f.format(r);
    EXPECT_EQ(result.status, Status::repaired);
    const std::vector<LLMRequest> sent = f.client->requests;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].userText.startsWith(
        QStringLiteral("Mode: edit\nAnswer as: dictate\nPrevious: $x$\n")));
    // The purpose tells the calls apart, "command" for the edit and "repair" for its correction,
    // while the kind stays the same for both.
    EXPECT_EQ(sent[0].purpose, QStringLiteral("command"));
    EXPECT_EQ(sent[1].purpose, QStringLiteral("repair"));
    EXPECT_EQ(sent[0].kind, QStringLiteral("cleanup"));
    EXPECT_EQ(sent[1].kind, QStringLiteral("cleanup"));
}

TEST(LLMFormatterPipeline, ClientFailurePassesThroughUncut)
{
    // The script throws instead of answering. With a single request there is no other piece to
    // save, so the error goes to the caller and the transcript is not used as a fallback.
    Fixture f({LLMError::http(503, QStringLiteral("busy"))});
    EXPECT_THROW(f.format(request(QStringLiteral("x squared"))), LLMError);
}

// A transcript of `count` sentences, each well under the piece limit, long enough to be cut.
QString longTranscript(int count)
{
    QStringList sentences;
    // One sentence is 615 characters for a one-digit number: 11 for the start, 600 for the words
    // and 4 for the end. Eight of them with spaces between make 4927.
    for (int i = 0; i < count; ++i)
        sentences << QStringLiteral("Sentence %1 ").arg(i) + QStringLiteral("word ").repeated(120)
                + QStringLiteral("end.");
    return sentences.join(QLatin1Char(' '));
}

// Answers with the first 12 characters of the transcript, such as "Sentence 0 w", which is enough
// to show which piece the answer belongs to.
QString answerEchoing(const LLMRequest &request)
{
    const QString transcript = request.userText.section(QStringLiteral("Transcript: "), 1);
    return QString::fromUtf8(JsonCoding::encode(Json {
        {"segments", Json::array({Json {{"kind", "text"}, {"content", transcript.left(12)}}})}}));
}

LLMResponse echo(const LLMRequest &request)
{
    return FakeLLMClient::text(answerEchoing(request));
}

TEST(LLMFormatterPipeline, LongTranscriptPiecesRunTogetherAndJoinInOrder)
{
    Fixture f(echo);
    // Holds each answer back for a moment, so that requests sent together overlap and can be
    // counted.
    f.client->delayMilliseconds = 30;
    const FormatResult result = f.format(request(longTranscript(8)));
    const std::vector<LLMRequest> sent = f.client->requests;
    ASSERT_GE(sent.size(), 3u);
    // All requests were open at the same moment, which sending them one by one could not reach.
    EXPECT_EQ(size_t(f.client->mostInFlight), sent.size());
    EXPECT_TRUE(result.text.startsWith(QStringLiteral("Sentence 0 w")));
    EXPECT_EQ(result.status, Status::ok);
    EXPECT_EQ(size_t(result.llmCalls), sent.size());
    // Every piece carries one generated dictation identifier.
    ASSERT_TRUE(sent[0].dictation);
    // The request named no dictation, so one is made up: a UUID in text form without braces, 36
    // characters long.
    EXPECT_EQ(sent[0].dictation->size(), 36);
    for (const LLMRequest &r : sent)
        EXPECT_EQ(r.dictation, sent[0].dictation);
    // Each echoed answer holds the word once, so the joined text must have as many as there were
    // pieces.
    QStringList pieceStarts;
    for (const QString &piece : result.text.split(QLatin1Char(' ')))
        if (piece.startsWith(QStringLiteral("Sentence")))
            pieceStarts << piece;
    EXPECT_EQ(size_t(pieceStarts.size()), sent.size());
}

TEST(LLMFormatterPipeline, EquationRequestIsNeverCut)
{
    Fixture f(echo);
    const QString transcript = longTranscript(8);
    ASSERT_TRUE(LLMFormatter::pieces(transcript, LLMFormatter::pieceLimit)); // long enough to cut
    f.format(request(transcript, DictationMode::equation));
    const std::vector<LLMRequest> sent = f.client->requests;
    ASSERT_GE(sent.size(), 1u);
    EXPECT_TRUE(sent[0].userText.endsWith(transcript));
    // The transcript has the word eight times. A single piece would have fewer, and a repair
    // request would have nine, as it also quotes the echoed answer.
    for (const LLMRequest &r : sent)
        EXPECT_EQ(r.userText.count(QStringLiteral("Sentence ")), 8) << "a piece was sent alone";
}

TEST(LLMFormatterPipeline, FailedPieceFallsBackWhileOthersSucceed)
{
    // Counts calls across all pieces, so exactly one of them fails, whatever the number of pieces.
    int call = 0;
    Fixture f([&call](const LLMRequest &r) {
        if (++call == 2)
            throw LLMError::transport(QStringLiteral("The network connection was lost."));
        return FakeLLMClient::text(answerEchoing(r));
    });
    const FormatResult result = f.format(request(longTranscript(8)));
    // One failed piece does not fail the whole: its transcript is used as it is, and the result
    // counts as repaired.
    EXPECT_EQ(result.status, Status::repaired);
    EXPECT_EQ(
        result.problem,
        LLMError::transport(QStringLiteral("The network connection was lost.")).description());
    // Echoed answers stop after 12 characters, so these words can come only from a piece left as
    // spoken. Sentence 3 must lie in the piece whose call fails, which depends on the piece limit
    // and the sentence length.
    EXPECT_TRUE(result.text.contains(QStringLiteral("Sentence 3 word word")));
}

TEST(LLMFormatterPipeline, EveryPieceFailingFailsWithTheFirstFailure)
{
    int call = 0;
    Fixture f([&call](const LLMRequest &) -> LLMResponse {
        // Each call gets its own status code, 500, 501 and so on, so the error caught below shows
        // which failure was passed on.
        throw LLMError::http(500 + call++, QStringLiteral("down"));
    });
    try {
        f.format(request(longTranscript(8)));
        ADD_FAILURE() << "no failure";
    } catch (const LLMError &e) {
        EXPECT_EQ(e, LLMError::http(500, QStringLiteral("down")));
    }
}

TEST(LLMFormatterPipeline, CancellationMidFlightEndsPromptly)
{
    Fixture f(echo);
    // Far longer than the 20 seconds the fixture waits, so the request can end in time only
    // through cancellation.
    f.client->delayMilliseconds = 60000;
    // Covers both paths, a single call and a transcript cut into several pieces.
    for (const QString &transcript : {QStringLiteral("x squared"), longTranscript(8)}) {
        CancelSource source;
        // Fires while format() runs the event loop. The source is captured by reference and still
        // exists then, because the request cannot finish before it is cancelled.
        QTimer::singleShot(50, [&source] { source.cancel(); });
        EXPECT_THROW(f.format(request(transcript), source.token()), Cancelled);
    }
}

TEST(LLMFormatterPipeline, WarmUpReachesTheClient)
{
    Fixture f;
    f.formatter.warmUp();
    EXPECT_EQ(f.client->warmUps, 1);
}

} // namespace

namespace {

// A validator that holds every call until released, noting the thread it runs on.
class HeldValidator : public LatexValidator
{
public:
    // Notes the thread before setting the entered flag, so a test that has seen the flag can rely
    // on the thread being there. Once released it reports no error.
    std::optional<QString> error(const QString &, bool) const override
    {
        calledOn = QThread::currentThread();
        entered = true;
        while (!released)
            QThread::msleep(1);
        return std::nullopt;
    }
    // Mutable because error() is const but has to record its call, and atomic because the test
    // reads them from another thread.
    mutable std::atomic<QThread *> calledOn = nullptr;
    mutable std::atomic<bool> entered = false;
    std::atomic<bool> released = false;
};

} // namespace

// The formulas of an answer are checked off the main thread: while a check takes its time, the
// main loop goes on handing out its events (a watchdog event posted meanwhile is delivered).
TEST(LLMFormatterThreads, CheckingTheAnswersFormulasLeavesTheMainLoopFree)
{
    const auto validator = std::make_shared<HeldValidator>();
    const auto client = std::make_shared<FakeLLMClient>(
        FakeLLMClient::script({FakeLLMClient::text(cleanAnswer)}));
    // The release object below is declared after the formatter and so is destroyed first, which
    // frees a held check before the formatter goes away.
    LLMFormatter formatter(client, validator, QStringLiteral("gemini-3.5-flash-lite"),
                           FormatterPrompt::shared());
    // Released whatever happens, so that no pool thread stays held after the test.
    const std::shared_ptr<void> release(nullptr,
                                        [validator](void *) { validator->released = true; });
    const auto outcome = AsyncTesting::observe(
        formatter.format(request(QStringLiteral("the area is pi r squared")), {}));
    // Waits until the check is under way; a timer set earlier could fire before it and prove
    // nothing.
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return validator->entered.load(); }, 20000));

    bool watchdog = false;
    // A timer of zero is delivered on the next turn of the event loop, so it fires only if the
    // held check is not blocking that loop.
    QTimer::singleShot(0, [&] { watchdog = true; });
    const bool loopTurned = AsyncTesting::runUntil([&] { return watchdog; }, 20000);
    // Released before the result is examined, because the request cannot end while its formula
    // check is held.
    validator->released = true;
    EXPECT_TRUE(loopTurned) << "the main loop waited for the formula check";
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }, 20000));
    // Confirms directly that the check ran on another thread than the test.
    EXPECT_NE(validator->calledOn.load(), QThread::currentThread());
    ASSERT_TRUE(outcome->value);
    EXPECT_EQ(outcome->value->status, Status::ok);
}
