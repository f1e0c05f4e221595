/*
 * Checks the limits a call keeps when the service misbehaves: how much of an answer it reads, how
 * long an error message it passes on and how long it waits. A test queues an answer on the fake
 * server for one path, makes the call with a signed-in token and looks at the typed error that
 * comes out. The size tests also watch how many body bytes the fake has sent, and the time tests
 * move the clock by hand once the fake shows that the call is under way.
 */
#include "ParloServerTesting.h"

#include "Account/ParloServerSync.h"
#include "LLM/LLMError.h"
#include "LLM/ParloServerClient.h"

using namespace AsyncTesting;

namespace {

constexpr qint64 MB = 1024 * 1024;

LLMRequest completionRequest()
{
    LLMRequest r;
    r.model = QStringLiteral("m");
    r.systemPrompt = QStringLiteral("Format.");
    r.userText = QStringLiteral("x squared");
    r.maxOutputTokens = 10;
    return r;
}

class ParloServerBoundsTest : public ParloServerTest
{
protected:
    // The base class is built before this member, so its fake server can already issue the token
    // here.
    ParloServerBoundsTest() : token(fake.signIn(QStringLiteral("ana@example.com"))) { }

    QString token;
};

// However much the service sends, the client stops reading a little past the cap, whether the
// length is announced, ends with the connection or is not known until the last chunk.
TEST_F(ParloServerBoundsTest, AnAnswerAboveTheCapIsAbortedAsItArrives)
{
    const struct
    {
        const char *name;
        FakeHttpServer::Answer answer;
    } cases[] = {
        {"announced", FakeHttpServer::flood(1024 * MB, true)},
        {"until the end of the connection", FakeHttpServer::flood(1024 * MB, false)},
        {"chunked", FakeHttpServer::chunkedFlood(1024 * MB)},
    };
    for (const auto &c : cases) {
        fake.enqueue(QStringLiteral("/v1/me"), c.answer);
        // The counter runs on from one case to the next, so the test looks at the difference.
        const qint64 before = fake.bodyBytesSent();
        const auto error = failure<ServerError>(finish(server().status(token)));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(*error,
                  ServerError::unreachable(QStringLiteral("The answer was larger than 4 MB.")))
            << c.name;
        // 1024 MB were on offer. Staying below this bound shows that the client stopped the
        // transfer, rather than reading it to the end and refusing it afterwards.
        EXPECT_LT(fake.bodyBytesSent() - before, FakeHttpServer::floodInFlight) << c.name;
    }
    // Just under the cap is read whole.
    fake.enqueue(QStringLiteral("/v1/me"),
                 FakeHttpServer::respond(200, QByteArray(4 * MB, ' ') + "{}"));
    // The 4 MB of spaces and the two braces make 4194306 bytes, two more than the cap, so this
    // answer fails although it is valid JSON.
    EXPECT_TRUE(finish(server().status(token))->failedWith<ServerError>());
    // With two spaces fewer the body is exactly 4194304 bytes and passes: the cap itself is still
    // allowed. The empty object is enough for a status.
    fake.enqueue(QStringLiteral("/v1/me"),
                 FakeHttpServer::respond(200, "{}" + QByteArray(4 * MB - 2, ' ')));
    EXPECT_TRUE(finish(server().status(token))->succeeded());
}

TEST_F(ParloServerBoundsTest, CompletionsAndSyncAreCappedToo)
{
    fake.enqueue(QStringLiteral("/v1/complete"), FakeHttpServer::chunkedFlood(1024 * MB));
    auto completion
        = finish(ParloServerClient(server(), token, clock).complete(completionRequest(), {}));
    // The overflow reaches the caller of a completion as an LLMError of the transport kind, not as
    // a ServerError, with the same wording.
    ASSERT_TRUE(completion->failedWith<LLMError>()) << completion->failureText().toStdString();
    EXPECT_EQ(
        completion->failureText(),
        LLMError::transport(QStringLiteral("The answer was larger than 4 MB.")).description());

    // A sync document may be larger than other answers, up to its own cap.
    const QByteArray padded = R"({"version":3})" + QByteArray(6 * MB, ' ');
    // Trailing spaces are valid JSON, so size alone is tested here: 6 MB is above the 4 MB of
    // other answers and below the 8 MB of a sync document.
    fake.enqueue(QStringLiteral("/v1/sync"), FakeHttpServer::respond(200, padded));
    auto read = finish(readSync(server(), token));
    ASSERT_TRUE(read->succeeded()) << read->failureText().toStdString();
    EXPECT_EQ(read->value->version, 3);
    fake.enqueue(QStringLiteral("/v1/sync"), FakeHttpServer::chunkedFlood(1024 * MB));
    const auto error = failure<ServerError>(finish(readSync(server(), token)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("The answer was larger than 8 MB."));
}

// An error body becomes a message the user reads: it is kept short, whatever its size.
TEST_F(ParloServerBoundsTest, RefusalMessagesAreCut)
{
    const QString huge = QStringLiteral("Too busy. ") + QString(MB, QLatin1Char('z'));
    fake.enqueue(QStringLiteral("/v1/me"), FakeParloServer::refusal(503, "busy", huge));
    const auto error = failure<ServerError>(finish(server().status(token)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("busy"));
    // The ellipsis counts towards the limit, so the text itself keeps one character less than the
    // maximum.
    EXPECT_EQ(error->message().size(), BoundedReply::maximumErrorCharacters);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("Too busy. zzz")));
    EXPECT_TRUE(error->message().endsWith(QChar(0x2026)));

    // A message that fits is kept whole; a cut never splits a surrogate pair.
    EXPECT_EQ(BoundedReply::errorText(QStringLiteral("short")), QStringLiteral("short"));
    // Sizes are in UTF-16 units and an emoji takes two, so this text is two units too long.
    // Keeping one unit less than the maximum would end on the first half of the first emoji.
    const QString emoji = QString(BoundedReply::maximumErrorCharacters - 2, QLatin1Char('a'))
        + QStringLiteral("\U0001F600\U0001F600");
    const QString cut = BoundedReply::errorText(emoji);
    // Dropping that half as well makes the result one unit shorter than the limit, hence "at most"
    // and not "equal". The unit before the ellipsis is the one that could be a stray half.
    EXPECT_LE(cut.size(), BoundedReply::maximumErrorCharacters);
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate());
}

// A service that sends a byte now and then never lets the idle time-out fire; the overall
// deadline ends the call.
TEST_F(ParloServerBoundsTest, ASlowDripEndsAtTheDeadline)
{
    fake.enqueue(QStringLiteral("/v1/me"),
                 FakeHttpServer::drip(R"({"email":"ana@example.com"})", 10));
    // The call is only observed, not finished, because the clock has to move while it is still
    // running.
    auto outcome = observe(server().status(token));
    ASSERT_TRUE(runUntil([&] { return fake.bodyBytesSent() >= 3; }));
    clock->advance(ParloServer::callDeadlineSeconds - 1);
    // Two more bytes after 119 seconds on the clock show that the transfer is still alive, so the
    // missing end below is not just a stalled test.
    ASSERT_TRUE(runUntil([&] { return fake.bodyBytesSent() >= 5; }));
    EXPECT_FALSE(outcome->ended);
    clock->advance(1);
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    const auto error = failure<ServerError>(outcome);
    ASSERT_TRUE(error) << outcome->failureText().toStdString();
    EXPECT_EQ(error->description(),
              QStringLiteral("Can't reach the Parlo server: The server took longer than 120 "
                             "seconds to answer."));
}

TEST_F(ParloServerBoundsTest, EveryCallHasTheDeadline)
{
    // The wrappers drop the differing results so that the calls fit one type. A coroutine lambda
    // reads its captures through the closure object, which must outlive the suspended call; this
    // list keeps the closures until the test ends.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<>()>>> calls {
        {"markActive", [&] { return server().markActive(token); }},
        {"signInProviders", [&]() -> QCoro::Task<> { co_await server().signInProviders(); }},
        {"readSync", [&]() -> QCoro::Task<> { co_await readSync(server(), token); }},
        {"writeSync",
         [&]() -> QCoro::Task<> { co_await writeSync(server(), token, SyncDocument {}, 0); }},
        {"complete",
         [&]() -> QCoro::Task<> {
             co_await ParloServerClient(server(), token, clock).complete(completionRequest(), {});
         }},
    };
    fake.setHandler([](const FakeHttpServer::Received &) { return FakeHttpServer::hang(); });
    for (const auto &[name, call] : calls) {
        // Taken before the call, so that the wait below recognises this call's own request among
        // those already held.
        const int held = fake.hanging();
        auto outcome = observe(call());
        ASSERT_TRUE(runUntil([&] { return fake.hanging() == held + 1; })) << name;
        // The clock moves only after the request has arrived, so the time counts against a call
        // that is already waiting.
        clock->advance(ParloServer::callDeadlineSeconds);
        ASSERT_TRUE(runUntil([&] { return outcome->ended; })) << name;
        // A completion reports the deadline as an LLMError, the direct server calls as a
        // ServerError; the text is the same.
        EXPECT_TRUE(outcome->failedWith<ServerError>() || outcome->failedWith<LLMError>())
            << name << ": " << outcome->failureText().toStdString();
        EXPECT_TRUE(outcome->failureText().contains(QStringLiteral("longer than 120 seconds")))
            << name << ": " << outcome->failureText().toStdString();
    }
}

} // namespace
