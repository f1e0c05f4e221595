/*
 * Runs the Gemini client against a local HTTP server and checks what is sent, how answers are
 * classified, when a send is repeated and how long the client waits. The network manager reroutes
 * the public host name to that server, so the client builds its normal URLs. Time is virtual: one
 * kind of client records its back-offs and returns at once, another waits on the shared clock,
 * which moves only when told to. The usual order is to queue the answers, start a completion, and
 * run the event loop until its outcome has ended.
 */
#include "LLM/GeminiClient.h"
#include "LLM/LLMError.h"
#include "Support/AsyncTesting.h"
#include "Support/BoundedReply.h"
#include "Support/FakeGeminiServer.h"
#include "Support/LoopbackNetworkAccessManager.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

using namespace AsyncTesting;
using Answer = FakeGeminiServer::Answer;

namespace {

// Searched for in the requested URLs and in the diagnostic output, so it must be a text that
// occurs nowhere else there.
const QString key = QStringLiteral("test-key-123");

LLMRequest request(const QString &userText = QStringLiteral("two plus two"))
{
    LLMRequest r;
    // The request path, the rate limiter's history and the diagnostic lines are all checked
    // against this model name, so a change here has to be made there too.
    r.model = QStringLiteral("gemini-test");
    r.systemPrompt = QStringLiteral("Format the dictation.");
    r.userText = userText;
    r.temperature = 0;
    r.maxOutputTokens = 512;
    return r;
}

// Wraps one detail in a list, as the error answers carry their details in an array.
Json details(const Json &detail)
{
    return Json::array({detail});
}

class GeminiClientTest : public ::testing::Test
{
protected:
    GeminiClientTest()
    {
        // Clients are created later, in the tests, so the route is in place before the first
        // request goes out.
        network->route(QStringLiteral("generativelanguage.googleapis.com"), server.url());
    }

    void TearDown() override
    {
        VirtualClock::settle();
        // A timer still pending here would be an attempt deadline or a back-off that outlived its
        // completion.
        EXPECT_EQ(clock->pendingTimers(), 0);
    }

    // A client whose waits are recorded and return at once.
    std::unique_ptr<GeminiClient> recordingClient(int attempts = 7,
                                                  std::shared_ptr<RateLimiter> limiter = nullptr)
    {
        // The lambda keeps its own reference to the list, and that list is the only trace of a
        // back-off. Attempt deadlines and the limiter still use `clock`, so they can hold timers
        // even though back-offs take no virtual time.
        return std::make_unique<GeminiClient>(
            key, network, attempts, limiter,
            [waits = waits](double seconds, CancelToken) -> QCoro::Task<> {
                waits->push_back(seconds);
                co_return;
            },
            clock);
    }
    // A client that waits on the virtual clock (the default wait).
    std::unique_ptr<GeminiClient> clockClient(int attempts = 7)
    {
        return std::make_unique<GeminiClient>(key, network, attempts, nullptr,
                                              GeminiClient::Sleep {}, clock);
    }

    // Whether a wait between attempts (or the rate limiter) is pending: the deadline of an
    // attempt in flight is due a whole deadline from now, every such wait sooner.
    bool waiting() const
    {
        // The timer count is tested first because `nextDue` has a value only with a timer pending.
        // With the deadline of 120 seconds, a back-off due in 2 gives 2 < 120 and true, while a
        // fresh attempt gives 120 < 120 and false. This works as long as virtual time stands still
        // during an attempt.
        return clock->pendingTimers() > 0
            && *clock->nextDue() - clock->now() < GeminiClient::attemptDeadlineSeconds;
    }

    // Runs the event loop, moving virtual time on whenever a wait is pending, until `done`.
    template<typename T> void drive(const std::shared_ptr<Outcome<T>> &outcome)
    {
        // A failed assertion leaves only this method, not the calling test.
        ASSERT_TRUE(runUntil([&] {
            // Time moves exactly to the next timer, and only if that is a wait. Moving it during
            // an attempt would fire the deadline and turn a slow answer into a transport failure.
            if (!outcome->ended && waiting())
                clock->advance(*clock->nextDue() - clock->now());
            return outcome->ended;
        }));
    }

    // Turns the stored exception into a value that can be compared. Another exception type is
    // reported as a failure, and the error returned then serves only to let the caller go on.
    LLMError llmError(const std::shared_ptr<Outcome<LLMResponse>> &outcome)
    {
        try {
            std::rethrow_exception(outcome->failure);
        } catch (const LLMError &error) {
            return error;
        } catch (...) { }
        ADD_FAILURE() << "not an LLMError: " << outcome->failureText().toStdString();
        return LLMError::notCached();
    }

    // Members are destroyed in reverse order, so the server outlives the fixture's own reference
    // to the network manager that points to it.
    FakeGeminiServer server;
    std::shared_ptr<LoopbackNetworkAccessManager> network = LoopbackNetworkAccessManager::make();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Holds one entry for each back-off, in order and in seconds, across all recording clients of
    // a test.
    std::shared_ptr<std::vector<double>> waits = std::make_shared<std::vector<double>>();
};

TEST_F(GeminiClientTest, SendsTheRequestWithKeyHeaderAndBody)
{
    struct Row
    {
        std::optional<QString> thinking;
        std::optional<QString> schema;
        Json expectedConfig;
    };
    // The first row shows that unset options leave no member behind. The second shows that the
    // schema, given as text, is sent as a JSON object, together with the MIME type that goes with
    // it.
    const std::vector<Row> rows {
        {{}, {}, Json {{"temperature", 0.0}, {"maxOutputTokens", 512}}},
        {QStringLiteral("low"), QStringLiteral(R"({"type":"object"})"),
         Json {{"temperature", 0.0},
               {"maxOutputTokens", 512},
               {"thinkingConfig", Json {{"thinkingLevel", "low"}}},
               {"responseMimeType", "application/json"},
               {"responseJsonSchema", Json {{"type", "object"}}}}},
    };
    auto client = recordingClient();
    for (const Row &row : rows) {
        LLMRequest r = request();
        r.thinkingLevel = row.thinking;
        r.responseSchemaJSON = row.schema;
        // Purpose and dictation are for local use; the comparison of the whole body below fails if
        // either is sent.
        r.purpose = QStringLiteral("repair");
        r.dictation = QStringLiteral("D1");
        server.enqueue(FakeGeminiServer::candidates({QStringLiteral("4")}));
        auto outcome = observe(client->complete(r, {}));
        drive(outcome);
        ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();

        // One client and one server serve both rows, so the newest request is the one of this row.
        const auto &got = server.received().back();
        EXPECT_EQ(got.method, QStringLiteral("POST"));
        EXPECT_EQ(got.path, QStringLiteral("/v1beta/models/gemini-test:generateContent"));
        EXPECT_EQ(got.header("x-goog-api-key"), key.toUtf8());
        EXPECT_EQ(got.header("content-type"), "application/json");
        const Json expected {
            {"systemInstruction",
             Json {{"parts", Json::array({Json {{"text", "Format the dictation."}}})}}},
            {"contents",
             Json::array({Json {{"role", "user"},
                                {"parts", Json::array({Json {{"text", "two plus two"}}})}}})},
            {"generationConfig", row.expectedConfig}};
        EXPECT_EQ(got.json(), expected);
    }
    // The key travels only in its header.
    for (const QUrl &url : network->requestedUrls()) {
        // These are the URLs as the client asked for them, before the reroute, hence the public
        // host name.
        EXPECT_EQ(url.host(), QStringLiteral("generativelanguage.googleapis.com"));
        EXPECT_FALSE(url.toString().contains(key));
    }
}

TEST_F(GeminiClientTest, NothingIsSentWithoutKeyOrWithABadSchema)
{
    // Even without limits the limiter records each send, so its empty history below shows that the
    // missing key is noticed before the limiter is asked.
    auto limiter = std::make_shared<RateLimiter>(RateLimiter::Limits {}, clock);
    GeminiClient keyless(QString(), network, 7, limiter, {}, clock);
    auto missing = observe(keyless.complete(request(), {}));
    // No event loop has run yet: the failure must come before the completion first waits for
    // anything. The same holds for the bad schema.
    ASSERT_TRUE(missing->ended);
    EXPECT_EQ(llmError(missing), LLMError::missingAPIKey());
    EXPECT_TRUE(limiter->history(QStringLiteral("gemini-test")).empty());

    LLMRequest bad = request();
    bad.responseSchemaJSON = QStringLiteral("{not json");
    auto badSchema = observe(recordingClient()->complete(bad, {}));
    ASSERT_TRUE(badSchema->ended);
    // The schema fails as JSON, so the error is a decoding error and not an `LLMError`, and it
    // comes before anything is sent.
    EXPECT_TRUE(badSchema->failedWith<DecodingError>());
    EXPECT_TRUE(server.received().empty());
}

struct RetryCase
{
    // Becomes part of the googletest name, which allows only letters, digits and underscores and
    // must be unique within the suite.
    const char *name;
    std::vector<Answer> answers;
    // The limit on sends, the first one included, not the number of retries.
    int attempts;
    std::optional<LLMError> expectedError; // none: succeeds with "ok"
    int expectedRequests;
};

// googletest finds this function by its name and the argument type, and then prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const RetryCase &c, std::ostream *os)
{
    *os << c.name;
}

class GeminiRetries : public GeminiClientTest, public ::testing::WithParamInterface<RetryCase>
{ };

TEST_P(GeminiRetries, ClassifiesAnswersAndRetriesOnlyTheRetryable)
{
    const RetryCase &c = GetParam();
    for (const Answer &answer : c.answers)
        server.enqueue(answer);
    // The client is destroyed at the end of this statement while its completion is still under
    // way, so a running completion has to manage without the client object. Other tests here rely
    // on the same.
    auto outcome = observe(recordingClient(c.attempts)->complete(request(), {}));
    drive(outcome);
    // For a success, the failure text takes the place of a missing answer, so a mismatch shows why
    // the completion failed.
    if (c.expectedError)
        EXPECT_EQ(llmError(outcome), *c.expectedError)
            << llmError(outcome).description().toStdString();
    else
        EXPECT_EQ(outcome->value ? outcome->value->text : outcome->failureText(),
                  QStringLiteral("ok"));
    EXPECT_EQ(int(server.received().size()), c.expectedRequests);
    // There is a wait between two sends but none after the last: four sends give three waits, one
    // send gives none.
    EXPECT_EQ(int(waits->size()), c.expectedRequests - 1);
}

const Answer ok = FakeGeminiServer::candidates({QStringLiteral("ok")});
// The byte 0xFF cannot occur in UTF-8, so the body cannot be decoded and the case below expects
// "unknown error" as the message.
const QByteArray notUtf8("\xff\xfe bad", 6);

// Status 429 is retried, even if its text mentions billing, unless a detail names a per-day quota;
// the id is matched without regard to case. Billing in a 403 ends the completion at once. 500,
// 503, 504 and a dropped connection are retried, but 502 is not. Only 200 is shown as a success:
// 201 is an error. When attempts run out, the last answer's error is reported, and a limit of 0
// still sends once.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiRetries,
    ::testing::Values(
        RetryCase {
            "DailyQuota",
            {FakeGeminiServer::error(
                429, QStringLiteral("quota"),
                details(Json {
                    {"violations", Json::array({Json {{"quotaId", "RequestsperdayPerModel"}}})}}))},
            7,
            LLMError::dailyQuotaExhausted(QStringLiteral("quota")),
            1},
        RetryCase {"TooManyRequestsMentioningBillingIsRetried",
                   {FakeGeminiServer::error(429, QStringLiteral("billing soon")), ok},
                   7,
                   {},
                   2},
        RetryCase {"BillingInAnyCase",
                   {FakeGeminiServer::error(403, QStringLiteral("Enable BILLING first"))},
                   7,
                   LLMError::billing(QStringLiteral("Enable BILLING first")),
                   1},
        RetryCase {"BadGatewayIsNotRetried",
                   {FakeGeminiServer::error(502, QStringLiteral("bad gateway"))},
                   7,
                   LLMError::http(502, QStringLiteral("bad gateway")),
                   1},
        RetryCase {"OtherSuccessCodeIsAFailure",
                   {FakeGeminiServer::respond(201, "created")},
                   7,
                   LLMError::http(201, QStringLiteral("created")),
                   1},
        RetryCase {"BodyThatIsNotJsonIsTheMessage",
                   {FakeGeminiServer::respond(404, "no such model", "text/plain")},
                   7,
                   LLMError::http(404, QStringLiteral("no such model")),
                   1},
        RetryCase {"BodyThatIsNotUtf8",
                   {FakeGeminiServer::respond(400, notUtf8, "text/plain")},
                   7,
                   LLMError::http(400, QStringLiteral("unknown error")),
                   1},
        RetryCase {"EmptyBody",
                   {FakeGeminiServer::respond(401, "")},
                   7,
                   LLMError::http(401, QString()),
                   1},
        RetryCase {"ServerErrorsThenSuccess",
                   {FakeGeminiServer::error(500, QStringLiteral("a")),
                    FakeGeminiServer::error(503, QStringLiteral("b")),
                    FakeGeminiServer::error(504, QStringLiteral("c")), ok},
                   7,
                   {},
                   4},
        RetryCase {"SevenUnavailableEndAfterSevenSends",
                   std::vector<Answer>(7, FakeGeminiServer::error(503, QStringLiteral("busy"))), 7,
                   LLMError::http(503, QStringLiteral("busy")), 7},
        RetryCase {"OneAttemptIsNeverRetried",
                   {FakeGeminiServer::error(503, QStringLiteral("busy"))},
                   1,
                   LLMError::http(503, QStringLiteral("busy")),
                   1},
        RetryCase {"ZeroAttemptsStillSendsOnce",
                   {FakeGeminiServer::error(429, QStringLiteral("slow"))},
                   0,
                   LLMError::http(429, QStringLiteral("slow")),
                   1},
        RetryCase {
            "DroppedConnectionIsRetried", {FakeGeminiServer::dropConnection(), ok}, 7, {}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GeminiClientTest, LastTransportFailureIsReported)
{
    // As many drops as attempts, so the completion has to give up with the last failure.
    server.enqueue(3, FakeGeminiServer::dropConnection());
    auto outcome = observe(recordingClient(3)->complete(request(), {}));
    drive(outcome);
    const LLMError error = llmError(outcome);
    EXPECT_EQ(error.kind(), LLMError::Kind::transport);
    // The wording comes from the network layer and may vary, so only its presence is checked.
    EXPECT_FALSE(error.message().isEmpty());
    EXPECT_EQ(server.received().size(), 3u);
}

TEST_F(GeminiClientTest, BackoffGrowsToAMinuteWithItsRandomFactor)
{
    server.enqueue(8, FakeGeminiServer::error(503, QStringLiteral("busy")));
    auto outcome = observe(recordingClient(8)->complete(request(), {}));
    drive(outcome);
    // The base doubles from 2 to 32; the next step would be 64 and is held at 60. Eight sends have
    // seven waits between them.
    const std::vector<double> bases {2, 4, 8, 16, 32, 60, 60};
    ASSERT_EQ(waits->size(), bases.size());
    for (size_t i = 0; i < bases.size(); ++i) {
        // The random factor lies between 0.8 and 1.2 and applies to the capped base as well, so
        // the last two waits may be anything from 48 to 72 seconds.
        EXPECT_GE((*waits)[i], bases[i] * 0.8);
        EXPECT_LE((*waits)[i], bases[i] * 1.2);
    }
}

TEST_F(GeminiClientTest, RetryDelayWinsOnlyWhenLongerThanTheBackoff)
{
    const auto delayed = [](const char *delay) {
        // The server's wish travels as text with a unit inside the error details, next to the 429
        // status.
        return FakeGeminiServer::error(429, QStringLiteral("slow"),
                                       details(Json {{"retryDelay", delay}}));
    };
    server.enqueue(delayed("30s"));
    server.enqueue(delayed("0.5s"));
    server.enqueue(ok);
    auto outcome = observe(recordingClient()->complete(request(), {}));
    drive(outcome);
    ASSERT_TRUE(outcome->succeeded());
    ASSERT_EQ(waits->size(), 2u);
    // The first back-off is at most 2 * 1.2 = 2.4 seconds, so the 30 seconds win. They are used
    // exactly, without the random factor, which is why equality can be tested.
    EXPECT_EQ((*waits)[0], 30);
    // Here 0.5 is shorter than the smallest possible back-off of 3.2, so it is ignored. The base
    // is already 4: an attempt counts towards the back-off even if the server's delay was used
    // after it.
    EXPECT_GE((*waits)[1], 4 * 0.8); // the back-off after the second attempt
}

TEST_F(GeminiClientTest, LatencyCoversRetriesWhileAttemptCoversTheLastSend)
{
    server.enqueue(FakeGeminiServer::error(503, QStringLiteral("busy")));
    server.enqueue(FakeGeminiServer::json(
        200,
        Json {
            {"candidates",
             Json::array({Json {{"content", Json {{"parts", Json::array({Json {{"text", "4"}}})}}},
                                {"finishReason", "STOP"}}})},
            {"usageMetadata",
             Json {
                 {"promptTokenCount", 10}, {"candidatesTokenCount", 2}, {"thoughtsTokenCount", 5}}},
            {"modelVersion", "gemini-test-002"}}));
    // A recording client would return from the back-off at once and leave the latency at 0, so
    // this test needs the one that waits on the clock.
    auto outcome = observe(clockClient()->complete(request(), {}));
    drive(outcome);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    const LLMResponse &response = *outcome->value;
    EXPECT_EQ(response.text, QStringLiteral("4"));
    EXPECT_EQ(response.finishReason, QStringLiteral("STOP"));
    EXPECT_EQ(response.promptTokens, 10);
    EXPECT_EQ(response.outputTokens, 2);
    EXPECT_EQ(response.thoughtTokens, 5);
    // A count the server leaves out stays unset, which is different from a reported 0.
    EXPECT_EQ(response.cachedTokens, std::nullopt);
    EXPECT_EQ(response.modelVersion, QStringLiteral("gemini-test-002"));
    EXPECT_FALSE(response.fromCache);
    // Virtual time moves only during the wait between the two attempts.
    EXPECT_GE(response.latencySeconds, 1.6);
    // The only wait is the first back-off of 2 seconds, times a factor from 0.8 to 1.2.
    EXPECT_LE(response.latencySeconds, 2.4);
    // The second send is answered without virtual time passing, so the attempt takes 0 seconds
    // although the latency includes the wait before it.
    EXPECT_EQ(response.attemptSeconds, 0);
}

TEST_F(GeminiClientTest, RateLimiterIsAskedBeforeEverySend)
{
    // Allows two sends for this model within one window, one fewer than the three that the queued
    // answers call for.
    auto limiter = std::make_shared<RateLimiter>(
        RateLimiter::Limits {{QStringLiteral("gemini-test"), 2}}, clock);
    server.enqueue(2, FakeGeminiServer::error(503, QStringLiteral("busy")));
    server.enqueue(ok);
    auto outcome = observe(recordingClient(7, limiter)->complete(request(), {}));
    drive(outcome);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    // The third send had to wait for the window: the recorded waits return at once, so
    // only the limiter moved virtual time.
    EXPECT_EQ(server.received().size(), 3u);
    // The first two sends both happen at virtual time 0, so the third waits the full 60.05
    // seconds. Retries count against the limit like first sends.
    EXPECT_NEAR(clock->now(), 60.05, 1e-9);
    // By then the first two sends have left the window and are dropped from the history; only the
    // third remains.
    EXPECT_EQ(limiter->history(QStringLiteral("gemini-test")).size(), 1u);
}

TEST_F(GeminiClientTest, CancellingAbortsTheRequestInFlight)
{
    server.enqueue(FakeGeminiServer::hang());
    CancelSource source;
    auto outcome = observe(recordingClient()->complete(request(), source.token()));
    // Cancelling waits until the server holds the request. Earlier, the test might cancel a
    // completion that has not sent anything yet.
    ASSERT_TRUE(runUntil([&] { return server.hanging() == 1; }));
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    // Cancelling ends in `Cancelled`, not in a transport error, which would count as retryable and
    // lead to another send.
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(GeminiClientTest, CancellingDuringTheBackoffEndsWithoutAnotherSend)
{
    server.enqueue(FakeGeminiServer::error(503, QStringLiteral("busy")));
    CancelSource source;
    auto outcome = observe(clockClient()->complete(request(), source.token()));
    // Nothing advances the clock from here on, so the back-off cannot run out by itself and only
    // the cancellation can end it.
    ASSERT_TRUE(runUntil([&] { return waiting(); }));
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(GeminiClientTest, ConcurrentCompletionsOnOneClientGetTheirOwnAnswers)
{
    // The answer is derived from the request itself. Queued answers would go out in order of
    // arrival, which concurrent requests do not guarantee, and a mix-up could not be told from a
    // different order.
    server.setHandler([](const FakeGeminiServer::Received &received) {
        const Json body = received.json();
        const auto text
            = QString::fromStdString(body["contents"][0]["parts"][0]["text"].get<std::string>());
        return FakeGeminiServer::candidates({text.toUpper()});
    });
    auto limiter = std::make_shared<RateLimiter>(RateLimiter::Limits {}, clock);
    auto client = recordingClient(7, limiter);
    std::vector<std::shared_ptr<Outcome<LLMResponse>>> outcomes;
    // All four completions are started before the event loop runs, so they overlap on one client
    // and one limiter.
    for (const char *text : {"one", "two", "three", "four"})
        outcomes.push_back(observe(client->complete(request(QString::fromLatin1(text)), {})));
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](auto &o) { return o->ended; });
    }));
    const QStringList expected {QStringLiteral("ONE"), QStringLiteral("TWO"),
                                QStringLiteral("THREE"), QStringLiteral("FOUR")};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcomes[i]->value ? outcomes[i]->value->text : QString(), expected[i]);
    // Without a limit nothing waits, but each send is still recorded once.
    EXPECT_EQ(limiter->history(QStringLiteral("gemini-test")).size(), 4u);
}

TEST_F(GeminiClientTest, WarmUpSendsAHeadRequestWithoutTheKey)
{
    // The client is gone after this statement, so the warm-up goes on by itself and there is no
    // outcome to wait for; the server's list shows its arrival.
    recordingClient()->warmUp();
    ASSERT_TRUE(runUntil([&] { return !server.received().empty(); }));
    const auto &got = server.received().front();
    // HEAD asks for no body, so the connection can be opened without sending a prompt or the key.
    EXPECT_EQ(got.method, QStringLiteral("HEAD"));
    EXPECT_EQ(got.path, QStringLiteral("/"));
    EXPECT_TRUE(got.header("x-goog-api-key").isEmpty());
    // The condition is never true, so this runs the event loop for the given time and its result
    // means nothing.
    runUntil([] { return false; }, 50); // let the detached warm-up end
}

// Answers are read within bounds: a flood is aborted at the cap, a drip at the attempt's
// deadline, and an error body becomes a short message.
TEST_F(GeminiClientTest, AnswersAreReadWithinBounds)
{
    // Passed along as the measure of progress while a large body is being moved.
    const auto delivered = [&] { return server.bytesDelivered(); };
    // A chunked body announces no total length, so the cap has to count the bytes as they arrive.
    for (const bool chunked : {false, true}) {
        // One GiB, 256 times the 4 MB cap, so an aborted read cannot be confused with one that
        // reached the end.
        const qint64 offered = 1024LL * 1024 * 1024;
        server.enqueue(chunked ? FakeGeminiServer::chunkedFlood(offered)
                               : FakeGeminiServer::flood(offered, false));
        // The counter runs on through both rounds, so the bytes of this round are a difference.
        const qint64 sent = server.bodyBytesSent();
        // An oversized answer is a transport error, which would be retried; one attempt keeps the
        // client from asking for a second flood.
        auto flooded = observe(recordingClient(1)->complete(request(), {}));
        ASSERT_TRUE(runWhileProgressing([&] { return flooded->ended; }, delivered)) << chunked;
        EXPECT_EQ(llmError(flooded),
                  LLMError::transport(QStringLiteral("The answer was larger than 4 MB.")))
            << chunked;
        // The server may have sent more than the client accepted, because data sits in buffers on
        // the way, but only up to this bound.
        EXPECT_LT(server.bodyBytesSent() - sent, FakeHttpServer::floodInFlight) << chunked;
    }

    // One MiB is below the 4 MB cap, so the body is read in full and what is tested is the
    // shortening of the message.
    server.enqueue(FakeGeminiServer::respond(400, QByteArray(1024 * 1024, 'e'), "text/plain"));
    auto refused = observe(recordingClient(1)->complete(request(), {}));
    ASSERT_TRUE(runWhileProgressing([&] { return refused->ended; }, delivered));
    const LLMError error = llmError(refused);
    EXPECT_EQ(error.status(), 400);
    EXPECT_EQ(error.message().size(), BoundedReply::maximumErrorCharacters);

    // Last, and no longer than needed: under load an aborted drip's connection may stay open
    // a while, and a request made after it would wait behind it.
    server.enqueue(FakeGeminiServer::drip(QByteArray(2000, ' '), 10));
    auto dripping = observe(recordingClient(1)->complete(request(), {}));
    const qint64 before = server.bodyBytesSent();
    // Some bytes must have gone out first: the deadline has to end an answer that is still
    // trickling in, not only one that never starts.
    ASSERT_TRUE(runUntil([&] { return server.bodyBytesSent() >= before + 3; }));
    // The attempt began at the current virtual time, so one jump by the whole deadline makes its
    // timer due.
    clock->advance(GeminiClient::attemptDeadlineSeconds);
    ASSERT_TRUE(runUntil([&] { return dripping->ended; }));
    EXPECT_EQ(
        llmError(dripping),
        LLMError::transport(QStringLiteral("The server took longer than 120 seconds to answer.")));
}

// The diagnostic lines need TESSEL_VERBOSE=1 at start-up: the test runs itself again with it.
TEST_F(GeminiClientTest, VerboseLinesNameModelStatusAttemptAndWaitButNeverTheKey)
{
    // The parent process takes this branch, judges the child's output and returns. The child has
    // the variable set, skips the branch and makes the requests at the end.
    if (!GeminiClient::verbose()) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSEL_VERBOSE"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // The filter must follow the name of this test. With no match the child would run nothing,
        // and the number of lines checked below would be wrong.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=GeminiClientTest.VerboseLines*")});
        // The limit is in milliseconds: the child gets one minute.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString err = QString::fromUtf8(child.readAllStandardError());
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // Failed expectations inside the child show up only as its exit code, so its standard
        // output is attached here.
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // Each line is the category's, then the message.
        QStringList lines;
        for (const QString &line :
             err.split(QLatin1Char('\n')).filter(QStringLiteral("[gemini]"))) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("parlo.llm: "))) << line.toStdString();
            lines << line.mid(line.indexOf(QStringLiteral("[gemini]")));
        }
        // Four sends give three lines: the 503 and the two dropped connections are followed by a
        // retry, while the final 400 is returned as the error and not logged.
        ASSERT_EQ(lines.size(), 3) << err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(
            QStringLiteral("[gemini] gemini-test HTTP 503 attempt 1, waiting ")));
        // The server's message has 200 characters; the line keeps the first 160. Matching from "s:
        // " on makes sure there are no more.
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("s: ") + QString(160, QLatin1Char('x'))));
        // The duration is 0.0 because virtual time does not move during an attempt.
        EXPECT_TRUE(lines[1].startsWith(
            QStringLiteral("[gemini] gemini-test transport error attempt 2 after 0.0s: ")));
        EXPECT_TRUE(lines[2].startsWith(
            QStringLiteral("[gemini] gemini-test transport error attempt 3 after 0.0s: ")));
        // Searches the whole error output, not just the lines picked out above.
        EXPECT_FALSE(err.contains(key));
        return;
    }
    // Only the child gets here. Its four answers use up the four attempts, and the order of the
    // statuses decides the order of the lines the parent expects.
    server.enqueue(FakeGeminiServer::error(503, QString(200, QLatin1Char('x'))));
    server.enqueue(2, FakeGeminiServer::dropConnection());
    server.enqueue(FakeGeminiServer::error(400, QStringLiteral("not logged")));
    auto outcome = observe(recordingClient(4)->complete(request(), {}));
    drive(outcome);
    EXPECT_EQ(llmError(outcome).status(), 400);
}

} // namespace
