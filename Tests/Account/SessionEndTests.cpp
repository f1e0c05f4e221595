// How a session ends and what this computer is told: the service's refusal names a deleted
// account, a running machine learns it at its next sync, a sign-out the service did not hear is
// sent again once it answers, and what a sign-out takes off this computer is counted.

#include "Account/SignOutRetry.h"
#include "Support/AccountMachine.h"

using namespace AsyncTesting;

namespace {

// Tests share one way to build a refusal and one path for the sign-out request. Answers and faults
// are queued on the server by path, so a test sets up what the service will say before it starts
// the call that asks.
class SessionEndTest : public AccountTest
{
protected:
    // A 401 refusal of the stored token, with the service's reason when given.
    static FakeHttpServer::Answer refused(const char *reason)
    {
        Json body {{"error", "unauthorized"}, {"message", "Your session has ended."}};
        // Without a reason the key is absent, not null, and the client must read that as an
        // ordinary ended session.
        if (reason)
            body["reason"] = reason;
        return FakeHttpServer::json(401, body);
    }
    // The same path serves to plant faults and to count the sign-out requests that reached the
    // server.
    const QString sessions = QStringLiteral("/v1/sessions/current");
};

TEST_F(SessionEndTest, TheRefusalSaysWhetherTheAccountWasDeletedAndAnOlderOneReadsAsEnded)
{
    struct Row
    {
        const char *reason;
        SessionEnd end;
        const char *flash;
    };
    for (const Row &row :
         {Row {"account_deleted", SessionEnd::accountDeleted,
               "Signed out: your account was deleted"},
          Row {"session_ended", SessionEnd::sessionEnded, "Signed out: your session ended"},
          Row {nullptr, SessionEnd::sessionEnded, "Signed out: your session ended"}}) {
        SCOPED_TRACE(row.reason ? row.reason : "no reason");
        // Each row gets its own machine, but the server and clock carry over, so the refusal
        // queued in a row has to be used up within that row.
        AccountMachine m(server, network, clock);
        m.signInDirectly(ana);
        m.addWord("alpha");
        // The word is synced first because that is the state in which a user's own sign-out would
        // take it away. An end made by the service must leave it here.
        m.runSync();
        server.enqueue(QStringLiteral("/v1/me"), refused(row.reason));
        // The refresh counts as succeeded although the service answered 401: the refusal is
        // handled as the end of the session, not handed to the caller as a failure.
        ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());
        EXPECT_FALSE(m.tokens.load());
        EXPECT_EQ(m.session.sessionEnd(), row.end);
        ASSERT_FALSE(m.host.flashes.isEmpty());
        EXPECT_EQ(m.host.flashes.last().first, QString::fromUtf8(row.flash));
        // Nothing the user made here goes with the session.
        EXPECT_EQ(m.words(), QStringList {"alpha"});

        // A sign-in ends what was said.
        auto signedIn = m.finish(m.session.signIn(ParloServer::Provider::google));
        ASSERT_TRUE(signedIn->succeeded()) << signedIn->failureText().toStdString();
        EXPECT_FALSE(m.session.sessionEnd());
    }
}

TEST_F(SessionEndTest, AUserSignOutSaysNothingOfTheService)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    server.enqueue(QStringLiteral("/v1/me"), refused("account_deleted"));
    ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());
    // Proves there is a reason on record before the second half, so that the empty one at the end
    // means it was cleared and not that it was never set.
    ASSERT_TRUE(m.session.sessionEnd());
    m.signInDirectly(ana);
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_FALSE(m.session.sessionEnd());
}

TEST_F(SessionEndTest, ARunningMachineLearnsAtItsNextSyncThatTheAccountIsGone)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.host.current.syncAcrossMacs = true;
    // The refusal is queued on both paths, so the reason is the same whether the machine takes it
    // from the sync's answer or from asking for the account afterwards.
    server.enqueue(QStringLiteral("/v1/sync"), refused("account_deleted"));
    server.enqueue(QStringLiteral("/v1/me"), refused("account_deleted"));
    m.runSync();
    // The token is waited for, since its removal may come after runSync has returned. The reason
    // is read only then.
    ASSERT_TRUE(runUntil([&] { return !m.tokens.load(); }));
    EXPECT_EQ(m.session.sessionEnd(), SessionEnd::accountDeleted);
}

TEST_F(SessionEndTest, ASignOutTheServiceDidNotHearIsSentAgainOnceItAnswers)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    // Copied before the sign-out empties the store; the rest of the test follows this one token on
    // the server and in the kept entries.
    const QString token = *m.tokens.load();
    // The fault stays in force until clearFaults, so it meets the first retry as well as the
    // sign-out itself.
    server.fault(sessions, FakeParloServer::Fault::closedConnection);
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());

    // Signed out here at once; the token waits in the keyring, the session is valid there.
    EXPECT_FALSE(m.tokens.load());
    // An assertion, not an expectation, because front() on an empty list below would be undefined.
    ASSERT_EQ(m.pendingSignOuts->entries.size(), 1u);
    EXPECT_EQ(m.pendingSignOuts->entries.front().token, token);
    EXPECT_EQ(QUrl(m.pendingSignOuts->entries.front().server), server.url());
    EXPECT_TRUE(server.isValid(token));

    // Still down at the next try: kept.
    clock->advance(SignOutRetry::retrySeconds);
    // Both conditions matter. The server sees the second request before the client has dealt with
    // its failure, so counting the entries while the retry is still trying would prove nothing.
    ASSERT_TRUE(runUntil([&] {
        return server.received(sessions).size() >= 2 && !m.session.signOutRetry().trying();
    }));
    EXPECT_EQ(m.pendingSignOuts->entries.size(), 1u);

    // The service is back: the try after that ends the session there and forgets the token.
    server.clearFaults();
    clock->advance(SignOutRetry::retrySeconds);
    // The session ends on the server before the answer is back at the client, so the entry's
    // removal needs a wait of its own.
    ASSERT_TRUE(runUntil([&] { return !server.isValid(token); }));
    ASSERT_TRUE(runUntil([&] { return m.pendingSignOuts->entries.empty(); }));
    // Nothing more is sent.
    const size_t sent = server.received(sessions).size();
    // Three whole intervals pass, so a retry still scheduled would come due, and settling lets its
    // request go out before the count is compared.
    clock->advance(SignOutRetry::retrySeconds * 3);
    VirtualClock::settle();
    EXPECT_EQ(server.received(sessions).size(), sent);
}

TEST_F(SessionEndTest, TheSignInMethodsAnsweringSendTheKeptSignOutAtOnce)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    const QString token = *m.tokens.load();
    // The queued 503 is used up by the sign-out; the request sent later gets the fake server's
    // normal answer.
    server.enqueue(sessions, FakeParloServer::refusal(503, "busy", "Busy."));
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    ASSERT_EQ(m.pendingSignOuts->entries.size(), 1u);
    // The clock is not advanced in this test, so the resend must come from this successful answer
    // and not from the retry interval.
    ASSERT_TRUE(m.finish(m.session.loadSignInProviders())->succeeded());
    ASSERT_TRUE(runUntil([&] { return !server.isValid(token); }));
    ASSERT_TRUE(runUntil([&] { return m.pendingSignOuts->entries.empty(); }));
}

TEST_F(SessionEndTest, OnlyASignOutTheServiceCouldNotTakeIsKept)
{
    struct Row
    {
        const char *name;
        // An exception pointer lets one table hold both ServerError and DecodingError, in the form
        // worthRetrying takes.
        std::exception_ptr failure;
        bool kept;
    };
    using Error = ParloServer::ServerError;
    // Kept are the failures that may pass with time: no connection, a busy service, no storage, a
    // gateway error. Dropped are answers that a repeat would not change, such as a session that is
    // already over.
    const std::vector<Row> rows {
        {"out of reach", std::make_exception_ptr(Error::unreachable("down")), true},
        {"busy", std::make_exception_ptr(Error::refused("busy", "Busy.")), true},
        {"no database", std::make_exception_ptr(Error::refused("storage_unavailable", "x")), true},
        {"a proxy's 502", std::make_exception_ptr(Error::refused("http_502", "x")), true},
        {"the session is over", std::make_exception_ptr(Error::refused("unauthorized", "x")),
         false},
        {"no such endpoint", std::make_exception_ptr(Error::refused("not_found", "x")), false},
        {"an answer of another form",
         std::make_exception_ptr(DecodingError(DecodingError::Kind::dataCorrupted, "x")), false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SignOutRetry::worthRetrying(row.failure), row.kept) << row.name;
}

TEST_F(SessionEndTest, AKeptSignOutOlderThanAnySessionIsDroppedUnsent)
{
    AccountMachine m(server, network, clock);
    // Entries hold their time in seconds, so the clock's milliseconds are divided by 1000 as a
    // double, which keeps the fraction.
    const double now = double(clock->date().toMSecsSinceEpoch()) / 1000;
    // The entry's age is exactly keepSeconds, so the limit itself already counts as too old.
    m.pendingSignOuts->entries
        = {{server.url().toString(), QStringLiteral("tok_old"), now - SignOutRetry::keepSeconds}};
    // The retry succeeds with nothing sent: dropping an expired entry is no failure.
    ASSERT_TRUE(m.finish(m.session.signOutRetry().retry())->succeeded());
    EXPECT_TRUE(m.pendingSignOuts->entries.empty());
    EXPECT_TRUE(server.received(sessions).empty());
}

TEST_F(SessionEndTest, WhatASignOutTakesOffThisComputerIsCountedOnceItSynced)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.addWord("alpha");
    m.addWord("beta");
    m.corrections.add("eks", DictationMode::dictate, "x");
    m.host.current.snippets.append(Snippet {QUuid::createUuid(), "sig", "Best"});
    // Never synced: a sign-out leaves everything here.
    EXPECT_TRUE(m.session.leavingAtSignOut().none());
    m.runSync();
    // Two words, then one each for the correction and the snippet. Only the sync in between
    // changed the count from none, as the items were all there before it.
    EXPECT_EQ(m.session.leavingAtSignOut(), (LeavingItems {2, 1, 1}));
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_TRUE(m.words().isEmpty());
    EXPECT_TRUE(m.host.current.snippets.isEmpty());
    EXPECT_TRUE(m.corrections.load().isEmpty());
    EXPECT_TRUE(m.session.leavingAtSignOut().none());
}

} // namespace
