/*
 * Checks how ParloServerClient turns an LLMRequest into a POST to the service's completion
 * address, and the answer into an LLMResponse or a typed error. The tests queue an answer on a
 * fake server, run the call until it ends and compare both sides: the request the fake received
 * and the outcome the caller sees. Others check that the token stays with the service it belongs
 * to, that a cancelled call ends, and that the warm-up request carries no token. Server, network
 * manager and clock are new for each test and shared by the clients made in it.
 */
#include "LLM/LLMError.h"
#include "LLM/ParloServerClient.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeParloServer.h"
#include "Support/LoopbackNetworkAccessManager.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace AsyncTesting;

namespace {

const QString token = QStringLiteral("session-token-abc");

// Purpose, kind and dictation stay unset here; the test of the request body fills them in.
LLMRequest request()
{
    LLMRequest r;
    r.model = QStringLiteral("gemini-3.5-flash-lite");
    r.systemPrompt = QStringLiteral("Format.");
    r.userText = QStringLiteral("x squared");
    r.temperature = 0;
    r.maxOutputTokens = 100;
    return r;
}

class ParloServerClientTest : public ::testing::Test
{
protected:
    // Makes a new client for each call, but on the fixture's network manager, so requestedUrls()
    // covers the calls of the whole test.
    ParloServerClient client(const QUrl &base)
    {
        return ParloServerClient(ParloServer {base, network}, token, clock);
    }
    // Runs a completion to its end and returns the outcome whether it succeeded or failed. A call
    // that does not end is reported with EXPECT, because an ASSERT can't be used in a function
    // that returns a value.
    std::shared_ptr<Outcome<LLMResponse>> complete(const QUrl &base, const LLMRequest &r,
                                                   CancelToken cancel = {})
    {
        auto outcome = observe(client(base).complete(r, cancel));
        EXPECT_TRUE(runUntil([&] { return outcome->ended; }));
        return outcome;
    }
    // An exception pointer can't be inspected directly, so the failure is thrown again and caught
    // by type. A success and a failure of another type both give nothing, which the callers then
    // report as a failed check.
    std::optional<LLMError> llmError(const std::shared_ptr<Outcome<LLMResponse>> &outcome)
    {
        try {
            if (outcome->failure)
                std::rethrow_exception(outcome->failure);
        } catch (const LLMError &error) {
            return error;
        } catch (...) { }
        return std::nullopt;
    }

    FakeParloServer server;
    std::shared_ptr<LoopbackNetworkAccessManager> network = LoopbackNetworkAccessManager::make();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

TEST_F(ParloServerClientTest, SendsTheBodyWithTheBearerToken)
{
    struct Row
    {
        std::optional<QString> purpose, kind, dictation;
        Json expectedOuter; // the body without "request"
    };
    // Without a purpose the body says "format", while an unset kind or dictation is left out
    // altogether and not sent as null.
    const std::vector<Row> rows {
        {{}, {}, {}, Json {{"purpose", "format"}}},
        {QStringLiteral("repair"), QStringLiteral("cleanup"), QStringLiteral("D-1"),
         Json {{"purpose", "repair"}, {"kind", "cleanup"}, {"dictation", "D-1"}}},
    };
    for (const Row &row : rows) {
        LLMRequest r = request();
        r.purpose = row.purpose;
        r.kind = row.kind;
        r.dictation = row.dictation;
        server.enqueue(QStringLiteral("/base/v1/complete"), FakeParloServer::completion("x^2"));
        auto outcome = complete(server.baseURL(QStringLiteral("/base")), r);
        ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();

        const auto got = server.received().back();
        EXPECT_EQ(got.method, QStringLiteral("POST"));
        EXPECT_EQ(got.path, QStringLiteral("/base/v1/complete"));
        EXPECT_EQ(got.header("authorization"), "Bearer " + token.toUtf8());
        EXPECT_EQ(got.header("content-type"), "application/json");
        Json body = got.json();
        EXPECT_EQ(body["request"], Json(r));
        // With the inner request checked and removed, the comparison below is exact: an additional
        // outer key would fail it.
        body.erase("request");
        EXPECT_EQ(body, row.expectedOuter);
    }
}

TEST_F(ParloServerClientTest, ReadsASuccessfulAnswer)
{
    // The answer mixes the cases a reader must accept: a null count, a count that is absent
    // (thoughtTokens), an unknown key and a success status other than 200.
    server.enqueue(QStringLiteral("/v1/complete"),
                   FakeParloServer::completion(QStringLiteral(" $x^2$ "),
                                               Json {{"finishReason", "STOP"},
                                                     {"promptTokens", 12},
                                                     {"outputTokens", 3},
                                                     {"cachedTokens", nullptr},
                                                     {"modelVersion", "m-1"},
                                                     {"unknown", Json::array()}},
                                               201));
    auto outcome = complete(server.url(), request());
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    const LLMResponse &response = *outcome->value;
    // The spaces around the formula survive: the client does not trim the model's text.
    EXPECT_EQ(response.text, QStringLiteral(" $x^2$ "));
    EXPECT_EQ(response.finishReason, QStringLiteral("STOP"));
    EXPECT_EQ(response.promptTokens, 12);
    EXPECT_EQ(response.outputTokens, 3);
    EXPECT_EQ(response.cachedTokens, std::nullopt);
    EXPECT_EQ(response.thoughtTokens, std::nullopt);
    EXPECT_EQ(response.modelVersion, QStringLiteral("m-1"));
    // One request was made, so the time of the attempt is the whole latency.
    EXPECT_EQ(response.attemptSeconds, response.latencySeconds);
    EXPECT_FALSE(response.fromCache);
}

TEST_F(ParloServerClientTest, MapsFailures)
{
    struct Row
    {
        const char *name;
        FakeHttpServer::Answer answer;
        std::optional<LLMError> expected; // none: the decoder's error
    };
    // The error code in the body decides before the status does: "unauthorized" sent with 400
    // still becomes an HTTP 401 error, and other codes become a refusal with the service's
    // message. A body without a code gets one made from the status, so a plain 503 gives
    // "http_503". A 200 whose body can't be read fails with the decoder's own error, not with an
    // LLMError.
    const std::vector<Row> rows {
        {"unauthorized",
         FakeParloServer::refusal(401, QStringLiteral("unauthorized"),
                                  QStringLiteral("Your session has ended.")),
         LLMError::http(401, QStringLiteral("Your session has ended."))},
        {"other code",
         FakeParloServer::refusal(403, QStringLiteral("quota"), QStringLiteral("Out of minutes.")),
         LLMError::refused(QStringLiteral("quota"), QStringLiteral("Out of minutes."))},
        {"unauthorized code with another status",
         FakeParloServer::refusal(400, QStringLiteral("unauthorized"), QStringLiteral("No.")),
         LLMError::http(401, QStringLiteral("No."))},
        {"bare status", FakeHttpServer::respond(503, "busy", "text/plain"),
         LLMError::refused(QStringLiteral("http_503"),
                           QStringLiteral("The server answered with HTTP 503."))},
        {"missing text", FakeHttpServer::json(200, Json {{"finishReason", "STOP"}}), {}},
        {"text of wrong type", FakeHttpServer::json(200, Json {{"text", 5}}), {}},
        {"not json", FakeHttpServer::respond(200, "ok", "text/plain"), {}},
    };
    for (const Row &row : rows) {
        server.enqueue(QStringLiteral("/v1/complete"), row.answer);
        auto outcome = complete(server.url(), request());
        ASSERT_TRUE(outcome->ended) << row.name;
        if (row.expected)
            EXPECT_EQ(llmError(outcome), row.expected)
                << row.name << ": " << outcome->failureText().toStdString();
        else
            EXPECT_TRUE(outcome->failedWith<DecodingError>())
                << row.name << ": " << outcome->failureText().toStdString();
    }
}

TEST_F(ParloServerClientTest, NoAnswerIsATransportFailure)
{
    // Listening without naming a port lets the system pick a free one. Closing the socket again
    // leaves an address where nothing answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl unreachable(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    server.enqueue(QStringLiteral("/v1/complete"), FakeHttpServer::dropConnection());
    // The first address refuses the connection; the second accepts it and drops it without an
    // answer. Both must look the same to the caller.
    for (const QUrl &base : {unreachable, server.url()}) {
        auto outcome = complete(base, request());
        const auto error = llmError(outcome);
        ASSERT_TRUE(error) << outcome->failureText().toStdString();
        EXPECT_EQ(error->kind(), LLMError::Kind::transport);
        EXPECT_FALSE(error->message().isEmpty());
    }
}

// The model behind the service answered too late or with nothing it could read: told apart
// from an unreachable service and from the service's other refusals. A service that does not
// send the time it gave is understood as well.
TEST_F(ParloServerClientTest, ALateOrUnreadableModelIsToldApart)
{
    // The last two rows share status 502 and differ in their code, so it is the code that tells
    // them apart. A time is taken over only when it is a number: "soon" gives the same error as no
    // time at all. The service's message is kept for the garbled answer and the refusal, but not
    // for the time-out.
    struct Row
    {
        const char *name;
        int status;
        Json body;
        LLMError expected;
    } rows[] = {
        {"late, with the time given", 504,
         Json {{"error", "model_timeout"}, {"message", "Too late."}, {"seconds", 30}},
         LLMError::timedOut(30)},
        {"late, from a service that does not say the time", 504,
         Json {{"error", "model_timeout"}, {"message", "Too late."}}, LLMError::timedOut({})},
        {"late, with a time that is no time", 504,
         Json {{"error", "model_timeout"}, {"message", "Too late."}, {"seconds", "soon"}},
         LLMError::timedOut({})},
        {"an answer the service could not read", 502,
         Json {{"error", "model_garbled"}, {"message", "Not JSON."}},
         LLMError::unusableAnswer(QStringLiteral("Not JSON."))},
        {"any other refusal", 502, Json {{"error", "model_refused"}, {"message", "No."}},
         LLMError::refused(QStringLiteral("model_refused"), QStringLiteral("No."))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.enqueue(QStringLiteral("/v1/complete"), FakeHttpServer::json(row.status, row.body));
        auto outcome = complete(server.url(), request());
        const auto error = llmError(outcome);
        ASSERT_TRUE(error) << outcome->failureText().toStdString();
        EXPECT_EQ(*error, row.expected) << error->description().toStdString();
    }
}

TEST_F(ParloServerClientTest, TokenNeverFollowsARedirectToAnotherOrigin)
{
    // A second server on this machine has another port and is therefore another origin.
    FakeParloServer elsewhere;
    // A 307 asks for the same method and body again, so following it would repeat the whole POST
    // at the other server.
    server.enqueue(QStringLiteral("/v1/complete"),
                   FakeHttpServer::redirect(
                       307, elsewhere.url().resolved(QUrl(QStringLiteral("/v1/complete")))));
    auto outcome = complete(server.url(), request());
    EXPECT_FALSE(outcome->succeeded());
    EXPECT_TRUE(elsewhere.received().empty());
}

TEST_F(ParloServerClientTest, TokenIsNotSentOverPlainHttpToAnotherMachine)
{
    auto outcome = complete(QUrl(QStringLiteral("http://parlo.example.com")), request());
    const auto error = llmError(outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::transport);
    // The call fails before the network manager is asked for anything, so neither the token nor
    // the text leaves this machine.
    EXPECT_TRUE(network->requestedUrls().empty());
}

TEST_F(ParloServerClientTest, CancellingAbortsTheRequest)
{
    server.enqueue(QStringLiteral("/v1/complete"), FakeHttpServer::hang());
    CancelSource source;
    // The helper complete() would wait for an end that this hanging answer never brings, so the
    // call is observed directly.
    auto outcome = observe(client(server.url()).complete(request(), source.token()));
    // Cancelling waits until the fake holds the request; otherwise the test could pass by
    // cancelling a call that had not sent anything yet.
    ASSERT_TRUE(runUntil([&] { return server.hanging() == 1; }));
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    // Cancellation keeps its own type and is not reported as a transport failure.
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
}

TEST_F(ParloServerClientTest, WarmUpAsksForHealthWithoutTheToken)
{
    // The client is a temporary that is gone after this statement, so the warm-up has to go on
    // without it.
    client(server.url()).warmUp();
    ASSERT_TRUE(runUntil([&] { return !server.received().empty(); }));
    const auto &got = server.received().front();
    EXPECT_EQ(got.method, QStringLiteral("GET"));
    EXPECT_EQ(got.path, QStringLiteral("/v1/health"));
    EXPECT_FALSE(got.hasHeader("authorization"));
    runUntil([] { return false; }, 50); // let the detached warm-up end
}

} // namespace
