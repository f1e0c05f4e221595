// The formatter end to end through the real Gemini client, against a fake Gemini API on 127.0.0.1.
#include "Formatting/LLMFormatter.h"
#include "LLM/GeminiClient.h"
#include "LLM/LLMError.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeGeminiServer.h"
#include "Support/LoopbackNetworkAccessManager.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <gtest/gtest.h>

namespace {

using AsyncTesting::runUntil;
using Status = FormatResult::Status;

// Wraps the segments in the object the model is asked to return.
QByteArray answer(const Json &segments)
{
    return JsonCoding::encode(Json {{"segments", segments}});
}

// Sends the text as a single candidate that ended normally. The text need not be valid JSON, which
// lets a test play a broken answer.
FakeGeminiServer::Answer modelSays(const QByteArray &text)
{
    return FakeGeminiServer::candidates({QString::fromUtf8(text)}, QStringLiteral("STOP"));
}

// Joins the real formatter and Gemini client to a fake server. A test queues answers or sets a
// handler, calls format() or start(), then looks at the requests the server received. Members are
// destroyed in reverse order, so the formatter goes before the server it talks to.
class LLMFormatterGeminiTest : public ::testing::Test
{
protected:
    LLMFormatterGeminiTest()
    {
        // The client keeps using the public host name; the network manager sends those requests to
        // the fake server instead.
        network->route(QStringLiteral("generativelanguage.googleapis.com"), server.url());
        // Retries wait for nothing here; the client's own tests cover its back-off.
        auto client = std::make_shared<GeminiClient>(
            QStringLiteral("test-key"), network, 7, nullptr,
            [](double, CancelToken) -> QCoro::Task<> { co_return; });
        formatter = std::make_unique<LLMFormatter>(
            client, std::make_shared<KaTeXValidator>(KaTeXEngine::shared()),
            QStringLiteral("gemini-3.5-flash-lite"), FormatterPrompt::shared());
    }

    // Begins a request without waiting, for tests that act while it is still running.
    std::shared_ptr<AsyncTesting::Outcome<FormatResult>> start(FormatRequest request,
                                                               CancelToken cancel = {})
    {
        return AsyncTesting::observe(formatter->format(std::move(request), std::move(cancel)));
    }

    FormatResult format(FormatRequest request)
    {
        const auto outcome = start(std::move(request));
        // Several requests in flight: bounded by the fake's progress, not by a loaded machine.
        EXPECT_TRUE(AsyncTesting::runWhileProgressing(
            [&] { return outcome->ended; },
            [&] { return qint64(server.received().size()) + server.bytesDelivered(); }));
        // Thrown again with its own type, so that a test can catch it as if format() had failed
        // directly.
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
        // If the wait above gave up there is no value; the empty result lets the test go on to
        // report its own checks.
        return outcome->value.value_or(FormatResult {});
    }

    // The user text of the request the fake received.
    static QString userText(const FakeHttpServer::Received &received)
    {
        const Json body = received.json();
        return QString::fromStdString(body["contents"][0]["parts"][0]["text"].get<std::string>());
    }

    FakeGeminiServer server;
    std::shared_ptr<LoopbackNetworkAccessManager> network = LoopbackNetworkAccessManager::make();
    std::unique_ptr<LLMFormatter> formatter;
};

FormatRequest request(const QString &transcript, DictationMode mode = DictationMode::autoDetect)
{
    FormatRequest r;
    r.transcript = transcript;
    r.mode = mode;
    return r;
}

TEST_F(LLMFormatterGeminiTest, CleanAnswerIsOk)
{
    server.enqueue(modelSays(answer({{{"kind", "text"}, {"content", "The area is "}},
                                     {{"kind", "math"}, {"content", "\\pi r^2"}}})));
    const FormatResult result = format(request(QStringLiteral("the area is pi r squared")));
    EXPECT_EQ(result.status, Status::ok);
    // The spoken text has no full stop and neither has the answer; the formatter adds it after the
    // formula.
    EXPECT_EQ(result.text, QStringLiteral("The area is $\\pi r^2$."));
    EXPECT_EQ(result.llmCalls, 1);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(userText(server.received()[0]),
              QStringLiteral("Mode: auto\nTranscript: the area is pi r squared"));
    EXPECT_EQ(server.received()[0].header("x-goog-api-key"), QByteArray("test-key"));
}

TEST_F(LLMFormatterGeminiTest, BrokenThenRepairedAnswer)
{
    // The JSON inside the code fence has the right shape, but the fence alone makes the answer
    // invalid and leads to a second call.
    server.enqueue(modelSays("```json\n{\"segments\":[]}\n```"));
    server.enqueue(modelSays(answer({{{"kind", "math"}, {"content", "x^2 + 1"}}})));
    const FormatResult result = format(request(QStringLiteral("x squared plus one")));
    EXPECT_EQ(result.status, Status::repaired);
    EXPECT_EQ(result.problem,
              QStringLiteral("The answer was not valid JSON in the required shape."));
    EXPECT_EQ(result.spans, QStringList {QStringLiteral("x^2 + 1")});
    // The request left the mode open; an answer that is a single formula settles it as an
    // equation.
    EXPECT_EQ(result.resolvedMode, DictationMode::equation);
    ASSERT_EQ(server.received().size(), 2u);
    // The repair request quotes the refused answer as it came, fence included.
    EXPECT_TRUE(userText(server.received()[1])
                    .contains(QStringLiteral("Your previous answer was:\n```json")));
}

TEST_F(LLMFormatterGeminiTest, TwoBrokenAnswersFallBack)
{
    // The two answers fail for different reasons, an unclosed brace and a dollar sign in text, so
    // the problem shows which one is reported: that of the second.
    server.enqueue(modelSays(answer({{{"kind", "math"}, {"content", "\\frac{1"}}})));
    server.enqueue(modelSays(answer({{{"kind", "text"}, {"content", "costs 5$"}}})));
    const FormatResult result = format(request(QStringLiteral(" it costs five dollars \n")));
    EXPECT_EQ(result.status, Status::fellBack);
    // The fallback is the trimmed transcript as spoken, with no full stop added.
    EXPECT_EQ(result.text, QStringLiteral("it costs five dollars"));
    EXPECT_EQ(result.llmCalls, 2);
    EXPECT_TRUE(
        result.problem
        && result.problem->startsWith(QStringLiteral("A text segment contains a dollar sign")))
        << result.problem.value_or(QString()).toStdString();
}

TEST_F(LLMFormatterGeminiTest, EditRequest)
{
    server.enqueue(modelSays(answer({{{"kind", "math"}, {"content", "\\frac{x}{2}"}}})));
    FormatRequest r
        = request(QStringLiteral("make it a fraction over two"), DictationMode::equation);
    // Setting this turns the request into an edit: the transcript is then sent as the instruction
    // and this text as the previous version.
    r.editing = QStringLiteral("x/2");
    const FormatResult result = format(r);
    EXPECT_EQ(result.status, Status::ok);
    EXPECT_EQ(result.spans, QStringList {QStringLiteral("\\frac{x}{2}")});
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(userText(server.received()[0]),
              QStringLiteral("Mode: edit\nAnswer as: equation\nPrevious: x/2\nInstruction: make it "
                             "a fraction over two"));
}

TEST_F(LLMFormatterGeminiTest, ClientFailurePassesThrough)
{
    // A refused request is not a broken answer: there is no repair and no fallback, and the error
    // reaches the caller.
    server.enqueue(FakeGeminiServer::error(400, QStringLiteral("API key not valid")));
    try {
        format(request(QStringLiteral("x squared")));
        ADD_FAILURE() << "no failure";
    } catch (const LLMError &e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::http);
    }
}

QString longTranscript(int sentences)
{
    // Each sentence is about 611 characters and starts with its own number, so the first word of a
    // piece tells where the piece was cut.
    QStringList parts;
    for (int i = 0; i < sentences; ++i)
        parts << QStringLiteral("Part%1 ").arg(i) + QStringLiteral("and so on ").repeated(60)
                + QStringLiteral("done.");
    return parts.join(QLatin1Char(' '));
}

TEST_F(LLMFormatterGeminiTest, LongTranscriptPiecesJoinInOrder)
{
    // Each piece is answered with its first word, so the order of the joined text shows.
    server.setHandler([](const FakeHttpServer::Received &received) {
        // Takes all that follows the label, which is the piece of transcript this request carries.
        const QString transcript = userText(received).section(QStringLiteral("Transcript: "), 1);
        const QString first = transcript.section(QLatin1Char(' '), 0, 0);
        return modelSays(answer({{{"kind", "text"}, {"content", first.toStdString()}}}));
    });
    const QString transcript = longTranscript(9);
    // Asks the formatter's own cutting for the expected pieces, so the test still fits if the
    // limit changes. At least three are needed for an order worth checking.
    const auto expected = LLMFormatter::pieces(transcript, LLMFormatter::pieceLimit);
    ASSERT_TRUE(expected && expected->size() >= 3);
    const FormatResult result = format(request(transcript));
    QStringList firstWords;
    // Each one-word answer gets a full stop of its own, so a piece starting with "Part0" comes
    // back as "Part0.".
    for (const QString &piece : *expected)
        firstWords << piece.section(QLatin1Char(' '), 0, 0) + QLatin1Char('.');
    EXPECT_EQ(result.text, firstWords.join(QLatin1Char(' ')));
    EXPECT_EQ(result.llmCalls, expected->size());
}

TEST_F(LLMFormatterGeminiTest, PiecesAreInFlightTogetherAndCancellationEndsThem)
{
    // No request is ever answered, so whatever has been started stays open and can be counted.
    server.setHandler([](const FakeHttpServer::Received &) { return FakeHttpServer::hang(); });
    const QString transcript = longTranscript(9);
    const qsizetype pieces = LLMFormatter::pieces(transcript, LLMFormatter::pieceLimit)->size();
    CancelSource cancel;
    const auto outcome = start(request(transcript), cancel.token());
    // Pieces sent one after another would leave a single request hanging, and this wait would time
    // out.
    ASSERT_TRUE(runUntil([&] { return server.hanging() == pieces; }, 20000));
    EXPECT_FALSE(outcome->ended);
    cancel.cancel();
    // The server still has not answered, so cancellation is what ends the request, and it must end
    // all the pieces.
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 5000));
    EXPECT_TRUE(outcome->failedWith<Cancelled>()) << outcome->failureText().toStdString();
}

} // namespace
