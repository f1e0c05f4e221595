/*
 * Runs whole syncs of one or two machines against a fake service, then compares what each side
 * holds. A machine is signed in, given local edits and run; its settings, corrections and saved
 * base are checked beside the service's document, version and number of reads and writes. The
 * machines in a test share the server, network and clock, so one sees the other's work only
 * through a later run. To change something while a request is in flight, a test sets
 * server.onRequest, and time passes when it advances the clock.
 */
#include "Support/AccountMachine.h"

#include "Account/SyncChanges.h"

#include <QFileInfo>

using namespace AsyncTesting;

namespace {

// Adds nothing to AccountTest; TEST_F takes the suite's name from the class, so these tests need
// one of their own.
class SyncRunTest : public AccountTest
{ };

TEST_F(SyncRunTest, UnmetPreconditionsReadAndWriteNothing)
{
    const std::vector<std::function<void(AccountMachine &)>> cases {
        [](AccountMachine &m) { m.host.current.syncAcrossMacs = false; },
        [](AccountMachine &m) { m.tokens.token.reset(); },
        [](AccountMachine &m) {
            m.host.current.accountEmail.reset();
            m.host.signedIn = true;
        },
    };
    for (const auto &unmet : cases) {
        // Each case starts from a signed-in machine with a word to send and then takes away one
        // condition, so nothing else can be the reason that the run stays idle.
        AccountMachine m(server, network, clock);
        m.signInDirectly(ana);
        m.addWord("alpha");
        unmet(m);
        m.runSync();
        EXPECT_EQ(reads(), 0);
        EXPECT_FALSE(QFileInfo::exists(m.folder.filePath("sync-base.json")));
    }
}

TEST_F(SyncRunTest, TwoMachinesExchangeWordsSnippetsAndCorrections)
{
    AccountMachine a(server, network, clock);
    AccountMachine b(server, network, clock);
    a.signInDirectly(ana);
    b.signInDirectly(ana);
    a.addWord("alpha");
    a.corrections.add("eks", DictationMode::dictate, "x");
    b.addWord("beta");
    b.host.current.snippets.append(Snippet {QUuid::createUuid(), "sig", "Best, Ana"});

    // a puts its items on the service, b merges them with its own and writes the result, and a
    // needs a second run to learn what b added.
    a.runSync();
    b.runSync();
    a.runSync();

    EXPECT_EQ(remoteWords(ana), (QStringList {"alpha", "beta"}));
    for (const AccountMachine *m : {&a, &b}) {
        EXPECT_EQ(m->words(), (QStringList {"alpha", "beta"}));
        EXPECT_EQ(m->host.current.snippets, b.host.current.snippets);
        EXPECT_EQ(m->corrections.load(), a.corrections.load());
    }
    ASSERT_EQ(b.corrections.load().size(), 1);

    const auto base = a.base();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->account, ana);
    EXPECT_EQ(base->version, server.account(ana)->syncVersion);
    // The base holds the user's words and texts, so the file is readable and writable by its owner
    // alone.
    const auto permissions = QFileInfo(a.folder.filePath("sync-base.json")).permissions();
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(permissions
                 & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                    | QFileDevice::WriteOther | QFileDevice::ExeOwner));
    // The third run found the service's document equal to its merge and wrote nothing.
    EXPECT_EQ(writes(), 2);
}

TEST_F(SyncRunTest, TheSameSnippetAndFixMadeOnTwoMachinesBeforeTheyMeetAreOneOnBoth)
{
    AccountMachine a(server, network, clock);
    AccountMachine b(server, network, clock);
    a.signInDirectly(ana);
    b.signInDirectly(ana);
    for (AccountMachine *m : {&a, &b}) {
        m->host.current.snippets.append(Snippet {QUuid::createUuid(), "sig", "Best, Ana"});
        m->corrections.add("kay naught", DictationMode::equation, "k_0");
    }
    // Near-alike: the same cue to another text stays beside it.
    b.host.current.snippets.append(Snippet {QUuid::createUuid(), "sig", "Best, Anna"});

    a.runSync();
    b.runSync();
    a.runSync();
    for (const AccountMachine *m : {&a, &b}) {
        QStringList texts;
        for (const Snippet &snippet : m->host.current.snippets)
            texts.append(snippet.text);
        // Both snippets have the cue "sig", so their order depends on ids that are random in each
        // run. Sorting the texts makes the comparison steady; that both machines agree on the
        // order is checked after the loop.
        texts.sort();
        EXPECT_EQ(texts, (QStringList {"Best, Ana", "Best, Anna"}));
        ASSERT_EQ(m->corrections.load().size(), 1);
        EXPECT_EQ(m->corrections.load().front().wrote, QStringLiteral("k_0"));
    }
    EXPECT_EQ(a.host.current.snippets, b.host.current.snippets);
    EXPECT_EQ(a.corrections.load(), b.corrections.load());
}

TEST_F(SyncRunTest, AConflictIsMergedAgainAndWritten)
{
    AccountMachine a(server, network, clock);
    a.signInDirectly(ana);
    a.addWord("alpha");
    bool first = true;
    server.onRequest = [&](const FakeHttpServer::Received &request) {
        // The flag is used up only by a PUT, because && stops at the method check for a read. The
        // other write lands while the first PUT is being handled, so its version is out of date
        // and it is refused; the second finds no rival.
        if (request.method == QLatin1String("PUT") && std::exchange(first, false))
            writeElsewhere(ana, "beta");
    };
    a.runSync();

    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(remoteWords(ana), (QStringList {"beta", "alpha"}));
    EXPECT_EQ(a.words(), remoteWords(ana));
    EXPECT_EQ(a.base()->version, server.account(ana)->syncVersion);
}

TEST_F(SyncRunTest, AThirdConflictEndsTheRunAfterThreeWrites)
{
    AccountMachine a(server, network, clock);
    a.signInDirectly(ana);
    a.addWord("alpha");
    int elsewhere = 0;
    server.onRequest = [&](const FakeHttpServer::Received &request) {
        if (request.method == QLatin1String("PUT"))
            writeElsewhere(ana, QStringLiteral("w%1").arg(++elsewhere));
    };
    a.runSync();
    // Each PUT meets a new word: w1 and w2 are merged after the first two conflicts, while w3
    // arrives during the third write, after which the run does not merge again.
    EXPECT_EQ(writes(), 3);
    // The base holds the last merge, made with the second conflict's version.
    EXPECT_EQ(a.base()->version, server.account(ana)->syncVersion - 1);
    EXPECT_TRUE(a.words().contains("w2"));
    EXPECT_FALSE(a.words().contains("w3"));
}

// A sign-out while the run waits for the service: the run stops and nothing the account holds
// is deleted, even when the write it was waiting for meets a conflict.
TEST_F(SyncRunTest, SignOutDuringAnyWaitDeletesNothingRemotely)
{
    // The values are also the number of writes expected after the sign-out, 0, 1 and 2, and are
    // compared as such below. Reordering them would break that check.
    enum class Wait { read, write, writeAfterConflict };
    for (const Wait wait : {Wait::read, Wait::write, Wait::writeAfterConflict}) {
        SCOPED_TRACE(int(wait));
        // The server lives through the whole loop, so each case gets an account without leftovers.
        const QString email = QStringLiteral("user%1@example.com").arg(int(wait));
        AccountMachine m(server, network, clock);
        m.signInDirectly(email);
        m.addWord("alpha");
        m.addWord("beta");
        m.runSync();
        ASSERT_EQ(remoteWords(email), (QStringList {"alpha", "beta"}));
        // The run above left a base with "alpha" and "beta", and this word gives the next run
        // something to write. The base is what makes the case matter: signing out empties the
        // list, and a run that went on would record both words as deleted.
        m.addWord("gamma");

        // The service does not hear of the sign-out, so the session stays good there and a
        // stopped run would still be able to write.
        server.enqueue(QStringLiteral("/v1/sessions/current"),
                       FakeParloServer::refusal(503, "down", "Down for maintenance."));
        int puts = 0;
        bool signedOut = false;
        server.onRequest = [&](const FakeHttpServer::Received &request) {
            // The sign-out below sends a request of its own and keeps events running inside this
            // handler, so the handler can be entered again. The path check and signedOut, set
            // before the sign-out starts, prevent a second one.
            if (request.path != QLatin1String("/v1/sync") || signedOut)
                return;
            const bool isPut = request.method == QLatin1String("PUT");
            puts += isPut;
            if (wait == Wait::writeAfterConflict && isPut && puts == 1) {
                writeElsewhere(email, "delta");
                return;
            }
            // Chooses the request to sign out in: the first read, the first PUT, or the PUT that
            // follows the conflict caused by "delta".
            const bool here = wait == Wait::read ? !isPut
                : wait == Wait::write            ? puts == 1
                                                 : puts == 2;
            if (!here)
                return;
            writeElsewhere(email, "epsilon"); // so the write in flight meets a conflict
            signedOut = true;
            auto out = observe(m.session.signOut());
            // The sign-out is finished before the handler returns, so the run gets its answer when
            // the machine is already signed out. A failed ASSERT here leaves only the lambda, not
            // the test.
            ASSERT_TRUE(runUntil([&] { return out->ended; }));
        };
        const int writesBefore = writes();
        m.runSync();
        // The handler refers to variables of this pass of the loop and must not outlive them.
        server.onRequest = nullptr;

        EXPECT_TRUE(signedOut);
        EXPECT_EQ(writes() - writesBefore, int(wait)) << "no write after the sign-out";
        const QStringList remote = remoteWords(email);
        for (const char *word : {"alpha", "beta", "epsilon"})
            EXPECT_TRUE(remote.contains(word)) << word;
        EXPECT_TRUE(m.words().isEmpty());
        EXPECT_FALSE(m.base());
        EXPECT_FALSE(m.tokens.load());
    }
}

// The conflict would normally lead to another merge and a second write. The account has changed by
// then, and going on would mix one account's words into another's, so the run ends after one
// write.
TEST_F(SyncRunTest, AnEmailChangedDuringAWaitStopsTheRun)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.addWord("alpha");
    server.onRequest = [&](const FakeHttpServer::Received &request) {
        if (request.method == QLatin1String("PUT")) {
            writeElsewhere(ana, "beta");
            m.host.current.accountEmail = QStringLiteral("bo@example.com");
        }
    };
    m.runSync();
    EXPECT_EQ(writes(), 1) << "the conflict is not merged for another account";
    EXPECT_EQ(m.base()->account, ana);
}

TEST_F(SyncRunTest, ARecasedEmailIsTheSameAccount)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    m.addWord("alpha");
    m.runSync();
    // Were this taken for another account, the base would not count, the service's state would
    // replace the list and "delta" would be lost. The base then takes on the new spelling.
    m.host.current.accountEmail = QStringLiteral("Ana@Example.COM");
    m.addWord("delta");
    m.runSync();
    EXPECT_EQ(m.words(), (QStringList {"alpha", "delta"}));
    EXPECT_EQ(remoteWords(ana), (QStringList {"alpha", "delta"}));
    EXPECT_EQ(m.base()->account, QStringLiteral("Ana@Example.COM"));
}

TEST_F(SyncRunTest, ABaseOfAnotherAccountTakesTheServiceStateAndWritesNothing)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    writeElsewhere(ana, "remote");
    // A base saved for someone else says nothing about which local words are new here. The run
    // therefore takes the service's words and drops "local" instead of sending it to the wrong
    // account, while the language set here stays.
    SyncBase {SyncDocument {}, 0, QStringLiteral("bo@example.com")}.save(m.folder.path());
    m.addWord("local");
    m.host.current.language = QStringLiteral("de");
    m.runSync();
    EXPECT_EQ(m.words(), QStringList {"remote"});
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(m.base()->account, ana);
    EXPECT_EQ(m.host.current.language, QStringLiteral("de"));
}

// Two machines of one account edit the same settings; one of them cannot reach the service when
// it edits and syncs only later, after a restart. Whichever edit was made later stays on both:
// an edit keeps the time it was made (told by the model, or seen by the run that could not reach
// the service), not the time of the sync that finally carries it.
TEST_F(SyncRunTest, TheLaterEditWinsWhenOneMachineEditedOffline)
{
    enum class Later { online, offline };
    for (const Later later : {Later::online, Later::offline}) {
        SCOPED_TRACE(later == Later::online ? "online edit later" : "offline edit later");
        const QString email = later == Later::online ? ana : QStringLiteral("bo@example.com");
        AccountMachine offline(server, network, clock);
        AccountMachine online(server, network, clock);
        for (AccountMachine *m : {&offline, &online}) {
            m->signInDirectly(email);
            m->runSync();
        }
        const auto editOnline = [&] {
            online.host.current.messagesStyle = MessagesStyle::veryCasual;
            online.host.current.notationNotes = QStringLiteral("online");
            online.sync.noteLocalChanges();
            clock->advance(SyncRun::editDelaySeconds);
            online.runSync();
        };
        if (later == Later::offline) {
            editOnline();
            clock->advance(21);
        }

        // The service cannot be reached from here. The model tells of the style at once; the
        // notes are only seen by the run three seconds later, which then fails.
        offline.host.current.serverURLOverride = QStringLiteral("http://127.0.0.1:1");
        // The two settings are stamped in different ways. The style is told to noteLocalChanges at
        // once; the notes change after that call, so the failing run is the first to see them,
        // three seconds later.
        offline.host.current.messagesStyle = MessagesStyle::casual;
        offline.sync.noteLocalChanges();
        offline.host.current.notationNotes = QStringLiteral("offline");
        clock->advance(SyncRun::editDelaySeconds);
        offline.runSync();

        // The 21 seconds put the online edit after both offline stamps, the told one and the one
        // from the failed run.
        if (later == Later::online) {
            clock->advance(21);
            editOnline();
        }
        // Makes the final sync much later than either edit. If edits were stamped when they are
        // sent, the offline one would win even where the online edit was later.
        clock->advance(600);

        // Back online after a restart: a new sync run on the same data folder.
        offline.host.current.serverURLOverride = server.url().toString();
        // The new object shares only the folder, settings and tokens with the old one, so the
        // times of the offline edits have to come from what was saved in the folder.
        SyncRun restarted(offline.host, offline.corrections, offline.tokens,
                          ParloServerFactory {network, clock}, offline.folder.path(), clock);
        auto running = observe(restarted.syncNow());
        ASSERT_TRUE(runUntil([&] { return running->ended && !restarted.syncing(); }));
        online.runSync();

        const MessagesStyle style
            = later == Later::online ? MessagesStyle::veryCasual : MessagesStyle::casual;
        const QString notes
            = later == Later::online ? QStringLiteral("online") : QStringLiteral("offline");
        for (const AccountMachine *m : {&offline, &online}) {
            EXPECT_EQ(m->host.current.messagesStyle, style);
            EXPECT_EQ(m->host.current.notationNotes, notes);
        }
        const auto remote = SyncMerge::materialize(
            SyncCoding::readDocument(*server.account(email)->syncDocument));
        EXPECT_EQ(remote.preferences.value("notationNotes"), notes);
        const auto kept = SyncChanges::load(offline.folder.path());
        EXPECT_TRUE(!kept || kept->entries == SyncDocument {})
            << "the noted edits are merged and forgotten";
    }
}

TEST_F(SyncRunTest, ABurstOfEditsGivesOneRunThreeSecondsAfterTheLast)
{
    AccountMachine m(server, network, clock);
    m.signInDirectly(ana);
    // Each call starts the delay again. The last edit is made at second 9 and the loop ends at
    // second 10, so the run is due at second 12.
    for (int i = 0; i < 10; ++i) {
        m.addWord(QStringLiteral("w%1").arg(i));
        m.sync.scheduleSync(SyncRun::editDelaySeconds);
        clock->advance(1);
    }
    // The condition never becomes true, so this only lets pending events run; a sync started too
    // early would show up as a read.
    runUntil([] { return false; }, 100);
    EXPECT_EQ(reads(), 0);
    clock->advance(2);
    ASSERT_TRUE(runUntil([&] { return writes() == 1 && !m.sync.syncing(); }));
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(remoteWords(ana).size(), 10);
}

TEST_F(SyncRunTest, ApplyingAMergedStateKeepsTheLast40CorrectionsAndChangesNothingWhenEqual)
{
    AccountMachine m(server, network, clock);
    SyncLocal local;
    for (int i = 0; i < 50; ++i) {
        Correction c;
        c.id = QUuid::createUuid();
        c.date = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
        c.said = QStringLiteral("s%1").arg(i);
        c.wrote = QStringLiteral("w%1").arg(i);
        local.corrections.append(c);
    }
    m.sync.applySynced(local);
    ASSERT_EQ(m.corrections.load().size(), 40);
    // Of s0 to s49 the ten oldest go, which leaves s10 as the first.
    EXPECT_EQ(m.corrections.load().first().said, QStringLiteral("s10"));
    const int assignments = m.host.assignments;
    bool applyingSeen = false;
    // Looks at the flag in the middle of the assignment, where an observer needs it to tell a
    // synced change from an edit by the user.
    m.host.onAssign = [&](const TesselSettings &, const TesselSettings &) {
        applyingSeen = m.sync.applyingSync();
    };
    local.words = QStringList {"x"};
    m.sync.applySynced(local);
    EXPECT_TRUE(applyingSeen);
    EXPECT_FALSE(m.sync.applyingSync());
    // The same state again must not assign the settings, so the count rises by one for the two
    // calls.
    m.sync.applySynced(local);
    EXPECT_EQ(m.host.assignments, assignments + 1);
}

} // namespace
