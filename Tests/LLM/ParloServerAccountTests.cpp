/*
 * Runs the account calls of ParloServer against a fake service and checks both sides: the request
 * that arrived and the outcome the caller gets. The fixture signs in first, so the tests start
 * with a valid session. A test arranges answers or faults on the fake, drives a call with finish,
 * then reads the outcome, the last request received or the fake's account. Checks that hold for
 * the whole set of operations loop over one shared list.
 */
#include "ParloServerTesting.h"

#include <QTcpServer>

using namespace AsyncTesting;

namespace {

using Status = ParloServer::Status;
using Privacy = ParloServer::Privacy;
using EmailPreferences = ParloServer::EmailPreferences;

const QString email = QStringLiteral("ana@example.com");

class ParloServerAccountTest : public ParloServerTest
{
protected:
    // Signing in here creates the session that the tests use, before a test body runs.
    ParloServerAccountTest() : token(fake.signIn(email)) { }

    // Every account operation, as the user's session would call it.
    std::vector<std::pair<const char *, std::function<QCoro::Task<>(const ParloServer &)>>>
    operations() const
    {
        // The closures take their own copy of the token. The status closure is itself a coroutine,
        // written that way to drop the Status result and fit the list's Task<> type. Its capture
        // lives in the closure, not in the coroutine's frame, so the list must outlive the running
        // call, as it does in the loops below.
        const QString t = token;
        return {
            {"status", [t](const ParloServer &s) -> QCoro::Task<> { co_await s.status(t); }},
            {"setPrivacy", [t](const ParloServer &s) { return s.setPrivacy(t, true, {}); }},
            {"setEmailTips", [t](const ParloServer &s) { return s.setEmailTips(t, false); }},
            {"markActive", [t](const ParloServer &s) { return s.markActive(t); }},
            {"signOut", [t](const ParloServer &s) { return s.signOut(t); }},
            {"deleteAccount", [t](const ParloServer &s) { return s.deleteAccount(t); }},
        };
    }

    QString token;
};

TEST_F(ParloServerAccountTest, StatusReadsTheAccountWithTheToken)
{
    // The account is changed directly in the fake, so the values can reach the client only through
    // the answer to status.
    FakeParloServer::Account &account = *fake.account(email);
    account.name = QStringLiteral("Ana");
    account.doNotSell = true;

    auto outcome = finish(server(QStringLiteral("/")).status(token));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    // Tips are on without having been set here, and the age choice was never made, so it must
    // arrive as absent rather than false.
    EXPECT_EQ(*outcome->value,
              (Status {email, QStringLiteral("Ana"), EmailPreferences {true},
                       Privacy {true, std::nullopt}}));

    const auto &got = fake.received().back();
    EXPECT_EQ(got.method, QStringLiteral("GET"));
    EXPECT_EQ(got.path, QStringLiteral("/v1/me"));
    EXPECT_EQ(got.header("Authorization"), "Bearer " + token.toUtf8());
    // A GET has no body, so it must not announce a content type either.
    EXPECT_FALSE(got.hasHeader("Content-Type"));
    EXPECT_TRUE(got.body.isEmpty());
}

// Missing and null members are accepted, and so is an unknown key. A member that is present must
// be whole: privacy without doNotSell fails, though the same object without eighteenOrOlder
// passes. An empty body with status 200 is a decoding error, not an empty Status.
TEST_F(ParloServerAccountTest, StatusAnswersDecodeStrictlyPerMember)
{
    struct Row
    {
        QByteArray body;
        std::optional<Status> expected; // none: the decoder's error
    };
    const std::vector<Row> rows {
        {"{}", Status {}},
        {R"({"unknown":[1,2],"name":null})", Status {}},
        {R"({"privacy":{"doNotSell":false}})", Status {{}, {}, {}, Privacy {false, {}}}},
        {R"({"privacy":{"eighteenOrOlder":true}})", std::nullopt},
        {R"({"emails":{"tips":"yes"}})", std::nullopt},
        {R"({"email":5})", std::nullopt},
        {"[]", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &row : rows) {
        // The answer is queued before the call and stands in for the fake's own answer to that
        // path.
        fake.enqueue(QStringLiteral("/v1/me"), FakeHttpServer::respond(200, row.body));
        auto outcome = finish(server().status(token));
        if (row.expected) {
            ASSERT_TRUE(outcome->succeeded()) << row.body.data();
            EXPECT_EQ(*outcome->value, *row.expected) << row.body.data();
        } else {
            EXPECT_TRUE(outcome->failedWith<DecodingError>())
                << row.body.data() << ": " << outcome->failureText().toStdString();
        }
    }
}

TEST_F(ParloServerAccountTest, PrivacySendsOnlyTheGivenChoices)
{
    struct Row
    {
        std::optional<bool> doNotSell, adult;
        Json expected;
    };
    // An absent choice must be left out of the body, since sending false would record a decision
    // the user never made. The rows share one account and build on each other: the third sets
    // false and true, and the last sends {} and must leave both as they are.
    const std::vector<Row> rows {
        {true, std::nullopt, Json {{"doNotSell", true}}},
        {std::nullopt, false, Json {{"eighteenOrOlder", false}}},
        {false, true, Json {{"doNotSell", false}, {"eighteenOrOlder", true}}},
        {std::nullopt, std::nullopt, Json::object()},
    };
    for (const Row &row : rows) {
        auto outcome = finish(server().setPrivacy(token, row.doNotSell, row.adult));
        ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
        // Looked up again in each round, because the last request is a new one after each call.
        const auto &got = fake.received().back();
        EXPECT_EQ(got.method, QStringLiteral("POST"));
        EXPECT_EQ(got.path, QStringLiteral("/v1/privacy"));
        EXPECT_EQ(got.header("Content-Type"), "application/json");
        EXPECT_EQ(got.header("Authorization"), "Bearer " + token.toUtf8());
        EXPECT_EQ(got.json(), row.expected);
    }
    // The last choices given stick on the account.
    EXPECT_EQ(fake.account(email)->doNotSell, false);
    EXPECT_EQ(fake.account(email)->eighteenOrOlder, true);
}

TEST_F(ParloServerAccountTest, TipsAndActivityChangeTheAccount)
{
    ASSERT_TRUE(finish(server().setEmailTips(token, false))->succeeded());
    EXPECT_EQ(fake.received().back().path, QStringLiteral("/v1/email-preferences"));
    EXPECT_EQ(fake.received().back().json(), (Json {{"tips", false}}));
    EXPECT_FALSE(fake.account(email)->tips);

    ASSERT_TRUE(finish(server().markActive(token))->succeeded());
    const auto &got = fake.received().back();
    EXPECT_EQ(got.method, QStringLiteral("POST"));
    EXPECT_EQ(got.path, QStringLiteral("/v1/active"));
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    // Without a day the body is still an empty JSON object, not nothing, which fits the JSON
    // content type sent with it.
    EXPECT_EQ(got.body, "{}");
    EXPECT_EQ(fake.account(email)->activeMarks, 1);
    ASSERT_TRUE(finish(server().markActive(token, QStringLiteral("2026-03-07")))->succeeded());
    EXPECT_EQ(fake.received().back().json(), (Json {{"day", "2026-03-07"}}));

    // Reading the status back shows that the tips choice is visible to the client too, not just
    // inside the fake.
    auto status = finish(server().status(token));
    ASSERT_TRUE(status->succeeded());
    EXPECT_EQ(status->value->emails, EmailPreferences {false});
}

TEST_F(ParloServerAccountTest, SignOutEndsOnlyThatSession)
{
    // A second session for the same account, to show that signing out ends one session and not the
    // user's others.
    const QString other = fake.signIn(email);
    ASSERT_TRUE(finish(server().signOut(token))->succeeded());
    const auto &got = fake.received().back();
    EXPECT_EQ(got.method, QStringLiteral("DELETE"));
    EXPECT_EQ(got.path, QStringLiteral("/v1/sessions/current"));
    EXPECT_TRUE(got.body.isEmpty());
    EXPECT_FALSE(got.hasHeader("Content-Type"));
    EXPECT_FALSE(fake.isValid(token));
    EXPECT_TRUE(fake.isValid(other));

    // The ended token is now turned down by the service itself. The caller sees the service's code
    // and a sentence fit to show to the user.
    const auto refused = failure<ServerError>(finish(server().status(token)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("unauthorized"));
    EXPECT_EQ(refused->description(), QStringLiteral("Your session has ended. Sign in again."));
}

// The service answers a deletion with 204 and no body: that is success, and the user must not
// stay signed in to an account that is gone.
TEST_F(ParloServerAccountTest, DeletionAnsweredWithNoContentSucceeds)
{
    auto outcome = finish(server().deleteAccount(token));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    const auto &got = fake.received().back();
    EXPECT_EQ(got.method, QStringLiteral("DELETE"));
    EXPECT_EQ(got.path, QStringLiteral("/v1/me"));
    EXPECT_TRUE(got.body.isEmpty());
    EXPECT_FALSE(got.hasHeader("Content-Type"));
    // Both the account and the session opened on it must be gone.
    EXPECT_EQ(fake.account(email), nullptr);
    EXPECT_FALSE(fake.isValid(token));
}

// These operations return no value, but a 2xx answer still has to contain JSON of some kind, even
// [1] or null. Only 204 may come without a body; an empty 200 or plain text ends in a
// DecodingError, so a page from something other than the service doesn't pass for success.
TEST_F(ParloServerAccountTest, AnswersWithoutARecordMustStillBeJson)
{
    struct Row
    {
        FakeHttpServer::Answer answer;
        bool succeeds;
    };
    const std::vector<Row> rows {
        {FakeHttpServer::respond(200, "{}"), true},
        {FakeHttpServer::respond(201, "[1]"), true},
        {FakeHttpServer::respond(299, "null"), true},
        {FakeHttpServer::respond(204, {}), true},
        {FakeHttpServer::respond(200, {}), false},
        {FakeHttpServer::respond(200, "OK, done.", "text/plain"), false},
    };
    for (const Row &row : rows) {
        fake.enqueue(QStringLiteral("/v1/active"), row.answer);
        auto outcome = finish(server().markActive(token));
        EXPECT_EQ(outcome->succeeded(), row.succeeds)
            << row.answer.status << " " << row.answer.body.data();
        if (!row.succeeds) {
            EXPECT_TRUE(outcome->failedWith<DecodingError>());
        }
    }
}

// Crosses the operations with the kinds of failure, so that no operation handles errors in its own
// way. An answer with an error status becomes a refusal, with the service's own code and message
// if it sent both, else the fallback for that status. An exchange that breaks off becomes
// unreachable.
TEST_F(ParloServerAccountTest, EveryOperationReportsTheServicesFailures)
{
    using Fault = FakeParloServer::Fault;
    struct Row
    {
        const char *name;
        // Takes the path as an argument so that one row can serve all the operations.
        std::function<void(FakeParloServer &, const QString &path)> arrange;
        std::optional<ServerError> refused; // none: unreachable
    };
    const std::vector<Row> rows {
        {"refusal object",
         [](FakeParloServer &f, const QString &path) {
             f.enqueue(path,
                       FakeParloServer::refusal(403, QStringLiteral("forbidden"),
                                                QStringLiteral("Not for this account.")));
         },
         ServerError::refused(QStringLiteral("forbidden"),
                              QStringLiteral("Not for this account."))},
        {"HTML error page",
         [](FakeParloServer &f, const QString &path) { f.fault(path, Fault::html500); },
         fallback(500)},
        {"refusal without message",
         [](FakeParloServer &f, const QString &path) {
             f.enqueue(path, FakeHttpServer::json(400, Json {{"error", "bad"}}));
         },
         fallback(400)},
        {"other status",
         [](FakeParloServer &f, const QString &path) {
             f.enqueue(path, FakeHttpServer::json(300, {}));
         },
         fallback(300)},
        {"cut body", [](FakeParloServer &f, const QString &path) { f.fault(path, Fault::cutBody); },
         std::nullopt},
        {"closed connection",
         [](FakeParloServer &f, const QString &path) { f.fault(path, Fault::closedConnection); },
         std::nullopt},
    };
    // Must have an entry for each name in operations(), as at() throws for a missing one. status
    // and deleteAccount share a path and differ only in the method.
    const std::map<std::string, QString> paths {
        {"status", QStringLiteral("/v1/me")},
        {"setPrivacy", QStringLiteral("/v1/privacy")},
        {"setEmailTips", QStringLiteral("/v1/email-preferences")},
        {"markActive", QStringLiteral("/v1/active")},
        {"signOut", QStringLiteral("/v1/sessions/current")},
        {"deleteAccount", QStringLiteral("/v1/me")},
    };
    for (const auto &[operation, call] : operations()) {
        for (const Row &row : rows) {
            row.arrange(fake, paths.at(operation));
            const auto error = failure<ServerError>(finish(call(server())));
            // Names the operation and the row, since the loops give no other hint of which
            // combination failed.
            ASSERT_TRUE(error) << operation << ", " << row.name;
            if (row.refused) {
                EXPECT_EQ(*error, *row.refused) << operation << ", " << row.name;
                // The user sees the message alone, without the code or the status in front.
                EXPECT_EQ(error->description(), row.refused->message());
            } else {
                EXPECT_EQ(error->kind(), ServerError::Kind::unreachable)
                    << operation << ", " << row.name;
                EXPECT_TRUE(error->description().startsWith(
                    QStringLiteral("Can't reach the Parlo server: ")))
                    << error->description().toStdString();
            }
            // Clears what this row arranged, so that it can't affect the next row or the next
            // operation.
            fake.clearFaults();
        }
    }
}

TEST_F(ParloServerAccountTest, NoServiceIsUnreachable)
{
    // Listening without naming a port lets the system pick a free one. Once the socket is closed,
    // the address is valid but nobody answers there.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl gone(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    for (const auto &[operation, call] : operations()) {
        const auto error = failure<ServerError>(finish(call(server(gone))));
        ASSERT_TRUE(error) << operation;
        EXPECT_EQ(error->kind(), ServerError::Kind::unreachable);
        EXPECT_TRUE(
            error->description().startsWith(QStringLiteral("Can't reach the Parlo server: ")));
    }
}

// The token goes along a redirect within the service, and never to another origin.
TEST_F(ParloServerAccountTest, TokenFollowsRedirectsOnlyWithinTheService)
{
    // The server's base path is put in front of the endpoint, so the call asks for /old/v1/me
    // first. A 307 keeps the method, and the request that arrives at the new path must still have
    // the token.
    fake.enqueue(QStringLiteral("/old/v1/me"),
                 FakeHttpServer::redirect(307, fake.url().resolved(QUrl("/v1/me"))));
    auto moved = finish(server(QStringLiteral("/old")).status(token));
    ASSERT_TRUE(moved->succeeded()) << moved->failureText().toStdString();
    EXPECT_EQ(fake.received().back().header("Authorization"), "Bearer " + token.toUtf8());

    // A second running server has its own port, and a different port is enough to make it another
    // origin.
    FakeParloServer elsewhere;
    // From now on every request is sent on to the other server.
    fake.setHandler({});
    fake.setFallback(FakeHttpServer::redirect(307, elsewhere.url().resolved(QUrl("/v1/me"))));
    for (const auto &[operation, call] : operations()) {
        const auto error = failure<ServerError>(finish(call(server())));
        ASSERT_TRUE(error) << operation;
        EXPECT_EQ(error->kind(), ServerError::Kind::unreachable) << operation;
    }
    // Not even a request without the token may arrive: the redirect is refused, not followed with
    // the header removed.
    EXPECT_TRUE(elsewhere.received().empty());
}

// An unreachable error alone would prove little, because a failed connection gives the same kind.
// The empty list of requested addresses shows that the call was stopped before the network was
// asked for anything.
TEST_F(ParloServerAccountTest, NothingIsSentOverPlainHttpToAnotherMachine)
{
    for (const auto &[operation, call] : operations()) {
        const auto error
            = failure<ServerError>(finish(call(server(QUrl("http://parlo.example.com/")))));
        ASSERT_TRUE(error) << operation;
        EXPECT_EQ(error->kind(), ServerError::Kind::unreachable);
    }
    EXPECT_TRUE(network->requestedUrls().empty());
}

TEST_F(ParloServerAccountTest, CancellingAHeldRequestAbortsIt)
{
    // The fake takes the request but holds back its answer, so the call can end only by being
    // cancelled.
    fake.fault(QStringLiteral("/v1/me"), FakeParloServer::Fault::held);
    CancelSource source;
    auto outcome = observe(server().status(token, source.token()));
    // Waits until the request is really hanging at the server. Cancelling sooner could end the
    // call before anything was sent, and the abort would go untested.
    ASSERT_TRUE(runUntil([&] { return fake.hanging() == 1; }));
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    // Cancelling has its own error type, so callers can tell it from a service that can't be
    // reached.
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
}

} // namespace
