/*
 * Runs an account session through sign-in, refresh, sign-out, deletion and the daily activity mark
 * against a fake service, and checks both what stays on this side and what the service ends up
 * holding. Each test builds an AccountMachine over the fixture's server, network and clock, starts
 * an operation on its session and reads the outcome that `finish` or `observe` gives. Trouble is
 * arranged before the operation: a queued refusal, a fault on a path, a scripted callback, or a
 * keyring that refuses, stays silent or answers late. The server's request hook changes state
 * while a question is under way, which is how stale answers are produced. Work that may go on
 * after an operation has ended is awaited with `runUntil` before it is checked.
 */
#include "Support/AccountMachine.h"

using namespace AsyncTesting;

namespace {

// Adds nothing to AccountTest; it gives these tests a suite name of their own. GoogleTest builds a
// new fixture for each test, so accounts and request counts do not carry over between tests, but
// loops inside one test share the same server.
class AccountSessionTest : public AccountTest
{ };

TEST_F(AccountSessionTest, WebSignInStoresTheSessionAndSyncsAtOnce)
{
    AccountMachine m(server, network, clock);
    // Added while signed out, so the first sync has a local word to write. Nothing here calls
    // `runSync`: the write awaited below has to come from the sign-in itself.
    m.addWord("alpha");
    ASSERT_TRUE(m.finish(m.session.loadSignInProviders())->succeeded());
    EXPECT_EQ(m.session.signInProviders(), (ParloServer::Providers {true, true, true}));

    auto outcome = m.finish(m.session.signIn(ParloServer::Provider::google));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    // An ASSERT, because the next line dereferences the optional token.
    ASSERT_TRUE(m.tokens.load());
    EXPECT_TRUE(server.isValid(*m.tokens.load()));
    EXPECT_EQ(m.host.current.accountEmail, server.webEmail);
    ASSERT_TRUE(m.session.accountStatus());
    EXPECT_EQ(m.session.accountStatus()->email, server.webEmail);
    EXPECT_FALSE(m.host.needsSignIn());
    EXPECT_EQ(m.host.windowCloses, 1);
    EXPECT_EQ(m.host.flashes, (QList<QPair<QString, QString>> {{"Signed in", "checkmark.circle"}}));
    // The run after sign-in: a new account has no document, so the local words are written.
    ASSERT_TRUE(runUntil([&] { return writes() == 1 && !m.sync.syncing(); }));
    EXPECT_EQ(remoteWords(server.webEmail), QStringList {"alpha"});
    // No wait for a browser callback may be left behind once the sign-in is done.
    EXPECT_FALSE(m.web.callback.isPending());
}

// Three stages: a move before the methods were asked for, a move after they were shown, and a move
// while the old service's answer is still on its way.
TEST_F(AccountSessionTest, AMovedServiceIsAskedForItsOwnSignInMethods)
{
    FakeParloServer other;
    // Differs from the first service's three methods, so the value shown tells which service
    // answered.
    other.providers = Json {{"apple", false}, {"google", true}, {"email", false}};
    const ParloServer::Providers everything {true, true, true}, googleOnly {false, true, false};

    // Never asked for: a move asks nothing.
    {
        AccountMachine m(server, network, clock);
        m.host.current.serverURLOverride = other.url().toString();
        ASSERT_TRUE(m.finish(m.session.serverMoved())->succeeded());
        EXPECT_TRUE(other.received().empty());
        EXPECT_FALSE(m.session.signInProviders());
    }

    AccountMachine m(server, network, clock);
    ASSERT_TRUE(m.finish(m.session.loadSignInProviders())->succeeded());
    EXPECT_EQ(m.session.signInProviders(), everything);
    m.host.current.serverURLOverride = other.url().toString();
    ASSERT_TRUE(m.finish(m.session.serverMoved())->succeeded());
    EXPECT_EQ(m.session.signInProviders(), googleOnly);

    // The old service's answer to a question asked before the move comes after it: dropped.
    m.host.current.serverURLOverride = server.url().toString();
    // Null until the move begins, so the listener below skips earlier changes. From then on it
    // records what is shown at each change, since the final value alone would not reveal an old
    // answer that appeared for a moment before being replaced.
    std::shared_ptr<Outcome<void>> moved;
    std::vector<std::optional<ParloServer::Providers>> shownAfterTheMove;
    QObject::connect(&m.session, &AccountSession::changed, [&] {
        if (moved)
            shownAfterTheMove.push_back(m.session.signInProviders());
    });
    // Runs when the question reaches the old service, which places the move between question and
    // answer. The address has to change before `serverMoved`, which asks the service at the new
    // one. The hook sits on `server` alone, so the request to `other` does not start a second
    // move.
    server.onRequest = [&](const FakeHttpServer::Received &) {
        m.host.current.serverURLOverride = other.url().toString();
        moved = observe(m.session.serverMoved());
    };
    // The superseded question still ends as a success although its answer is not used. The move
    // has an outcome of its own, awaited separately.
    ASSERT_TRUE(m.finish(m.session.loadSignInProviders())->succeeded());
    ASSERT_TRUE(runUntil([&] { return moved && moved->ended; }));
    EXPECT_EQ(m.session.signInProviders(), googleOnly);
    for (const auto &shown : shownAfterTheMove)
        EXPECT_NE(shown, everything);
    // Dropping the old answer must not be reported as a service that cannot be reached.
    EXPECT_FALSE(m.session.signInUnreachable());
}

TEST_F(AccountSessionTest, EmailCodeSignInAdoptsTheAccount)
{
    AccountMachine m(server, network, clock);
    auto code = m.finish(m.session.sendSignInCode(ana));
    ASSERT_TRUE(code->succeeded()) << code->failureText().toStdString();
    // Two layers are checked before `**` below: the outcome has to hold a value, and that value
    // has to hold a code.
    ASSERT_TRUE(code->value && *code->value);
    auto done = m.finish(m.session.finishEmailSignIn(ana, **code->value));
    ASSERT_TRUE(done->succeeded()) << done->failureText().toStdString();
    EXPECT_EQ(m.host.current.accountEmail, ana);
    EXPECT_TRUE(server.isValid(*m.tokens.load()));
}

TEST_F(AccountSessionTest, CallbackErrorsFailTheSignInWithoutStoringAnything)
{
    struct Row
    {
        const char *callback;
        bool cancelled;
        const char *message;
    };
    // The first row has both an error and a result: the cancellation wins. The second carries
    // markup and a phone number in its error, and the expected message shows none of it, so text
    // from the callback does not reach the user. The last two treat an empty result like an absent
    // one.
    const Row rows[] = {
        {"parlo://auth?error=cancelled&result=abc", true, ""},
        {"parlo://auth?error=%3Cb%3ECall%20%2B1%20555%20now%3C%2Fb%3E", false,
         "Sign-in didn’t finish. Try again."},
        {"parlo://auth", false, "Sign-in didn’t finish. Try again."},
        {"parlo://auth?result=", false, "Sign-in didn’t finish. Try again."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.callback);
        // A new machine for each row, so a token or email found below can only come from that
        // row's callback.
        AccountMachine m(server, network, clock);
        m.web.scriptedCallback = QUrl(QString::fromUtf8(row.callback));
        auto outcome = m.finish(m.session.signIn(ParloServer::Provider::apple));
        // A cancellation is told by its type, not its text, so the empty message of that row is
        // not compared.
        if (row.cancelled)
            EXPECT_TRUE(outcome->failedWith<SignInCancelled>());
        else
            EXPECT_EQ(outcome->failureText(), QString::fromUtf8(row.message));
        EXPECT_FALSE(m.tokens.load());
        EXPECT_FALSE(m.host.current.accountEmail);
    }
}

TEST_F(AccountSessionTest, AnErrorWithoutValueIsIgnored)
{
    AccountMachine m(server, network, clock);
    auto outcome = m.finish(m.session.signIn(ParloServer::Provider::apple));
    ASSERT_TRUE(outcome->succeeded());
    const QString first = *m.tokens.load();
    // `error=` with nothing after it counts as no error, so the result is still sent on. That
    // makes two finish requests, one for each sign-in.
    m.web.scriptedCallback = QUrl(QStringLiteral("parlo://auth?error=&result=nope"));
    auto second = m.finish(m.session.signIn(ParloServer::Provider::apple));
    // It reached the service with the result, which refuses an unknown one.
    EXPECT_EQ(server.received(QStringLiteral("/v1/auth/finish")).size(), 2u);
    EXPECT_FALSE(second->succeeded());
    // A failed second sign-in leaves the token of the first in place.
    EXPECT_EQ(m.tokens.load(), first);
}

TEST_F(AccountSessionTest, AnExpiredTokenEndsTheSessionButKeepsLocalData)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.addWord("alpha");
    m.corrections.add("eks", DictationMode::dictate, "x");
    m.host.current.snippets.append(Snippet {QUuid::createUuid(), "sig", "Best"});
    m.runSync();
    // Makes sure a sync base exists, so that its absence after the refusal shows it was dropped.
    ASSERT_TRUE(m.base());

    server.enqueue(QStringLiteral("/v1/me"),
                   FakeParloServer::refusal(401, "unauthorized", "Your session has ended."));
    // The refresh itself succeeds even though it ends the session; the effect is read from the
    // state. No account error is set, as `needsSignIn` already tells the user. Unlike a sign-out,
    // this leaves words, snippets and corrections where they are.
    ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());

    EXPECT_FALSE(m.tokens.load());
    EXPECT_FALSE(m.host.current.accountEmail);
    EXPECT_FALSE(m.session.accountStatus());
    EXPECT_FALSE(m.session.accountError());
    EXPECT_FALSE(m.base());
    EXPECT_TRUE(m.host.needsSignIn());
    EXPECT_EQ(m.words(), QStringList {"alpha"});
    EXPECT_EQ(m.host.current.snippets.size(), 1);
    EXPECT_EQ(m.corrections.load().size(), 1);
}

TEST_F(AccountSessionTest, ARefusalFromAServiceThatDidNotIssueTheTokenKeepsTheSession)
{
    AccountMachine m(server, network, clock);
    auto outcome = m.finish(m.session.signIn(ParloServer::Provider::google));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    const QString token = *m.tokens.load();

    // Another service now answers at the address the application uses: it does not know the
    // session, which is not a reason to end it.
    FakeParloServer other;
    m.host.current.serverURLOverride = other.url().toString();
    // The same refusal is used in both halves of the test. Only the address it comes from differs,
    // and that decides between keeping the session with an error and ending it.
    other.enqueue(QStringLiteral("/v1/me"),
                  FakeParloServer::refusal(401, "unauthorized", "Your session has ended."));
    ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());
    EXPECT_EQ(m.tokens.load(), token);
    EXPECT_EQ(m.host.current.accountEmail, server.webEmail);
    EXPECT_EQ(m.session.accountError(), AccountSession::otherServiceMessage());

    // The service that issued it still ends it with a refusal of its own.
    m.host.current.serverURLOverride = server.url().toString();
    server.enqueue(QStringLiteral("/v1/me"),
                   FakeParloServer::refusal(401, "unauthorized", "Your session has ended."));
    ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());
    EXPECT_FALSE(m.tokens.load());
    EXPECT_FALSE(m.host.current.accountEmail);
}

TEST_F(AccountSessionTest, SignOutWithABaseEmptiesTheSyncedListsAndEndsTheSession)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    const QString token = *m.tokens.load();
    m.addWord("alpha");
    m.corrections.add("eks", DictationMode::dictate, "x");
    m.host.current.language = QStringLiteral("de");
    m.runSync();
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_FALSE(server.isValid(token));
    EXPECT_TRUE(m.words().isEmpty());
    EXPECT_TRUE(m.corrections.load().isEmpty());
    // Sign-out empties the synced lists, but a plain setting such as the language stays.
    EXPECT_EQ(m.host.current.language, QStringLiteral("de"));
    EXPECT_FALSE(m.base());
    // The account keeps its words.
    EXPECT_EQ(remoteWords(ana), QStringList {"alpha"});
}

TEST_F(AccountSessionTest, SignOutFirstSyncsTheEditsOfTheLastSeconds)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.addWord("alpha");
    m.runSync();
    m.addWord("beta"); // before the run an edit schedules
    // Nothing has synced "beta" yet, so the sign-out must send it before it empties the list. Once
    // everything has arrived, no pending edits are kept for the account.
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_EQ(remoteWords(ana), (QStringList {"alpha", "beta"}));
    EXPECT_TRUE(m.words().isEmpty());
    EXPECT_FALSE(SyncPending::load(m.folder.path(), ana));
}

TEST_F(AccountSessionTest, SignOutWithoutTheServiceKeepsUnsyncedEditsForTheSameAccountsReturn)
{
    const QString bo = QStringLiteral("bo@example.com");
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.addWord("alpha");
    m.runSync();
    m.addWord("beta");
    m.host.current.snippets.append(Snippet {QUuid::createUuid(), "sig", "Best"});
    m.corrections.add("eks", DictationMode::dictate, "x");
    // Makes the sync of the coming sign-out fail. The later syncs in this test succeed without
    // anything being reset, so the fault does not reach them.
    server.fault(QStringLiteral("/v1/sync"), FakeParloServer::Fault::html500);
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_TRUE(m.words().isEmpty());
    EXPECT_TRUE(m.host.current.snippets.isEmpty());
    EXPECT_TRUE(m.corrections.load().isEmpty());
    EXPECT_EQ(remoteWords(ana), QStringList {"alpha"});
    // The unsynced edits are kept in the machine's folder under the account's email, which is what
    // lets another account use the same folder in between.
    ASSERT_TRUE(SyncPending::load(m.folder.path(), ana));

    // Another account signing in here gets none of them, and its own sign-out keeps them.
    m.signInDirectly(bo);
    m.addWord("gamma");
    m.runSync();
    EXPECT_EQ(remoteWords(bo), QStringList {"gamma"});
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_TRUE(SyncPending::load(m.folder.path(), ana));

    // Back in the same account, the edits join and are synced.
    m.signInDirectly(ana);
    m.runSync();
    EXPECT_EQ(m.words(), (QStringList {"alpha", "beta"}));
    EXPECT_EQ(remoteWords(ana), (QStringList {"alpha", "beta"}));
    // An ASSERT, because `first()` needs a list that is not empty. The snippet and the correction
    // were never synced before the sign-out, so they can only come from the kept edits.
    ASSERT_EQ(m.host.current.snippets.size(), 1);
    EXPECT_EQ(m.host.current.snippets.first().cue, QStringLiteral("sig"));
    EXPECT_EQ(m.corrections.load().size(), 1);
    EXPECT_FALSE(SyncPending::load(m.folder.path(), ana));
}

// Covers both kinds of late answer, one that describes the old account and one that refuses its
// token. Neither may touch the session that has taken its place.
TEST_F(AccountSessionTest, ARefreshAnswerForAnOlderTokenIsDropped)
{
    const QString bo = QStringLiteral("bo@example.com");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        AccountMachine m(server, network, clock);
        m.signInDirectly(ana);
        if (refused) // the old session is already gone at the service
            m.tokens.token = QStringLiteral("tok_revoked");
        // A sign-in as another account finishes while the refresh waits.
        bool done = false;
        server.onRequest = [&](const FakeHttpServer::Received &request) {
            // The swap happens once. The first request for /v1/me finds `done` false and sets it;
            // a later one finds it true and returns. For other paths the `||` stops early, so they
            // leave `done` alone.
            if (request.path != QLatin1String("/v1/me") || std::exchange(done, true))
                return;
            m.tokens.token = server.signIn(bo);
            m.host.current.accountEmail = bo;
        };
        ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());
        EXPECT_EQ(m.host.current.accountEmail, bo);
        // The status asked for belonged to the earlier account, so it must not appear beside the
        // new email.
        EXPECT_FALSE(m.session.accountStatus());
        EXPECT_FALSE(m.session.accountError());
        EXPECT_TRUE(m.tokens.load());
    }
}

TEST_F(AccountSessionTest, RefreshTakesTheServicesEmailAndReportsOtherFailures)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    // The account's address now differs in case from the one used to sign in; the refresh takes
    // over the service's spelling.
    server.account(ana)->email = QStringLiteral("Ana@Example.com");
    ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());
    EXPECT_EQ(m.host.current.accountEmail, QStringLiteral("Ana@Example.com"));
    ASSERT_TRUE(m.session.accountStatus());

    server.enqueue(QStringLiteral("/v1/me"),
                   FakeParloServer::refusal(500, "oops", "Something broke."));
    ASSERT_TRUE(m.finish(m.session.refreshAccount())->succeeded());
    // A 500 says nothing about the session, so it is reported and the token stays, unlike the 401
    // refusals above.
    EXPECT_TRUE(m.session.accountError());
    EXPECT_TRUE(m.tokens.load());
}

TEST_F(AccountSessionTest, AdoptingAnAnswerWithoutEmailChangesNothing)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    const auto token = m.tokens.load();
    // The empty status has no email to adopt. This must be noticed before "tok_new" is stored, or
    // the working session would be lost to one without an account.
    auto outcome = m.finish(
        m.session.adopt(ParloServer::SignedIn {"tok_new", true, ParloServer::Status {}}));
    EXPECT_EQ(outcome->failureText(), QStringLiteral("Signing in didn’t finish. Try again."));
    EXPECT_EQ(m.tokens.load(), token);
    EXPECT_EQ(m.host.current.accountEmail, ana);
}

TEST_F(AccountSessionTest, AKeyringThatRefusesTheTokenIsReportedNotSignedIn)
{
    AccountMachine m(server, network, clock);
    // The refusal comes at the save, after the service has already opened a session. The sign-in
    // has to fail here, with no "Signed in" flash, and close that session there as well.
    m.tokens.refuse = true;
    auto outcome = m.finish(m.session.signIn(ParloServer::Provider::google));
    EXPECT_EQ(outcome->failureText(), AccountSession::keyringRefusedSaveMessage());
    EXPECT_FALSE(m.tokens.load());
    EXPECT_FALSE(m.host.current.accountEmail);
    EXPECT_TRUE(m.host.needsSignIn());
    EXPECT_TRUE(m.host.flashes.isEmpty());
    // The session the service opened for it is ended there.
    ASSERT_TRUE(runUntil(
        [&] { return server.received(QStringLiteral("/v1/sessions/current")).size() == 1; }));
}

// A keyring that does not answer is found before the code is spent: the sign-in says so, the
// service never sees the code, and the same code signs in once the keyring answers.
TEST_F(AccountSessionTest, AKeyringThatDoesNotAnswerStopsTheSignInBeforeTheCodeIsSpent)
{
    AccountMachine m(server, network, clock);
    auto code = m.finish(m.session.sendSignInCode(ana));
    ASSERT_TRUE(code->value && *code->value);
    // Counted after the code was sent, so an unchanged total means the finishing request never
    // left.
    const auto finishesBefore = server.received().size();
    m.tokens.silent = true;
    auto waiting = m.finish(m.session.finishEmailSignIn(ana, **code->value));
    EXPECT_EQ(waiting->failureText(), KeyringNotAnswering().description());
    EXPECT_EQ(server.received().size(), finishesBefore);
    EXPECT_EQ(m.tokens.saves, 0);
    EXPECT_FALSE(m.host.current.accountEmail);

    m.tokens.silent = false;
    auto done = m.finish(m.session.finishEmailSignIn(ana, **code->value));
    ASSERT_TRUE(done->succeeded()) << done->failureText().toStdString();
    EXPECT_EQ(m.host.current.accountEmail, ana);
}

TEST_F(AccountSessionTest, AKeyringThatKeepsTheTokenAtSignOutIsReported)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.tokens.refuse = true;
    // A refused deletion does not fail the sign-out: the account is gone here either way, and the
    // leftover token is reported through `accountError`.
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_FALSE(m.host.current.accountEmail);
    EXPECT_EQ(m.session.accountError(), AccountSession::keyringRefusedDeleteMessage());

    // Once the keyring lets go, signing out leaves no error behind.
    m.tokens.refuse = false;
    m.signInDirectly(ana);
    ASSERT_TRUE(m.finish(m.session.signOut())->succeeded());
    EXPECT_FALSE(m.tokens.load());
    EXPECT_FALSE(m.session.accountError());
}

// A keyring that takes its time holds neither the sign-in nor the sign-out: beats on the clock
// go on while they wait for it. The sign-in spends the code only once the keyring has answered;
// the sign-out ends the session here at once and says so later when the keyring kept the token.
TEST_F(AccountSessionTest, AKeyringThatTakesItsTimeKeepsTheLoopTurningThroughSignInAndSignOut)
{
    AccountMachine m(server, network, clock);
    int beats = 0;
    Job heartbeat;
    // Adds a beat for every 0.1 seconds slept on the test clock. The loop has no exit of its own
    // and relies on the token to stop it.
    heartbeat.start([&beats, clock = clock](CancelToken token) -> QCoro::Task<> {
        for (;;) {
            co_await Async::sleep(0.1, token, clock);
            ++beats;
        }
    });
    auto code = m.finish(m.session.sendSignInCode(ana));
    ASSERT_TRUE(code->value && *code->value);
    const auto requestsBefore = server.received().size();
    m.tokens.clock = clock;
    // With an answer due after 60 seconds, the advance of 30 below stops halfway: beats have gone
    // on, one read is waiting and no request has been sent.
    m.tokens.answerAfter = 60;

    auto signingIn = observe(m.session.finishEmailSignIn(ana, **code->value));
    int before = beats;
    clock->advance(30);
    EXPECT_GT(beats, before);
    EXPECT_FALSE(signingIn->ended);
    EXPECT_EQ(m.tokens.awaitedReads, 1);
    EXPECT_EQ(server.received().size(), requestsBefore)
        << "the code went before the keyring answered";
    ASSERT_TRUE(runUntil([&] {
        // The read has 30 seconds left, six steps of 5. Stepping until the end also covers later
        // waits for the keyring without the test having to know how many there are.
        clock->advance(5);
        return signingIn->ended;
    }));
    ASSERT_TRUE(signingIn->succeeded()) << signingIn->failureText().toStdString();
    EXPECT_EQ(m.host.current.accountEmail, ana);
    ASSERT_TRUE(m.tokens.load());

    // Hung: the deletion is never answered while the sign-out goes on without it.
    m.tokens.answerAfter = 3600;
    m.tokens.refuse = true;
    auto signingOut = observe(m.session.signOut());
    // The clock is not advanced here, so the sign-out can end only by not waiting for the
    // deletion.
    ASSERT_TRUE(runUntil([&] { return signingOut->ended; }));
    EXPECT_TRUE(signingOut->succeeded());
    EXPECT_FALSE(m.tokens.load());
    EXPECT_FALSE(m.host.current.accountEmail);
    EXPECT_TRUE(m.host.needsSignIn());
    // The keyring has not answered yet, so there is nothing to report. The 60 seconds advanced
    // below are well short of its 3600, so the beats are counted while the deletion still hangs.
    EXPECT_FALSE(m.session.accountError());
    before = beats;
    clock->advance(60);
    EXPECT_GT(beats, before);

    // The keyring answers at last, and kept the token.
    clock->advance(3600);
    // The sign-out ended long ago, so the late error has no outcome to await and is looked for in
    // the state.
    ASSERT_TRUE(runUntil([&] { return m.session.accountError().has_value(); }));
    EXPECT_EQ(m.session.accountError(), AccountSession::keyringRefusedDeleteMessage());
}

TEST_F(AccountSessionTest, DeletingWhileUnreachableKeepsTheSession)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    // The first deletion meets the fault and keeps both token and account. The second succeeds
    // without a reset, so the fault does not outlast the first attempt.
    server.fault(QStringLiteral("/v1/me"), FakeParloServer::Fault::html500);
    ASSERT_TRUE(m.finish(m.session.deleteAccount())->succeeded());
    EXPECT_TRUE(m.tokens.load());
    EXPECT_TRUE(m.session.accountError());
    ASSERT_TRUE(m.finish(m.session.deleteAccount())->succeeded());
    EXPECT_FALSE(m.tokens.load());
    EXPECT_FALSE(server.account(ana));
}

TEST_F(AccountSessionTest, TheActivityMarkGoesOncePerDay)
{
    AccountMachine m(server, network, clock);
    m.session.markActiveToday();
    // Signed out, no day is noted. A day stored here could make the first call after sign-in look
    // already done.
    EXPECT_FALSE(m.defaults->contains(AccountSession::lastActiveDayKey));
    m.signInDirectly(ana);
    m.session.markActiveToday();
    m.session.markActiveToday();
    ASSERT_TRUE(runUntil([&] { return server.account(ana)->activeMarks == 1; }));
    // The mark names the local day it counts.
    EXPECT_EQ(server.account(ana)->lastActiveDay,
              m.defaults->value(AccountSession::lastActiveDayKey).toString());
    clock->advance(24 * 3600);
    m.session.markActiveToday();
    // Four calls give two marks: the first had no account, the next two fell on one day and count
    // once, and the last comes 86,400 seconds later.
    ASSERT_TRUE(runUntil([&] { return server.account(ana)->activeMarks == 2; }));
}

} // namespace
