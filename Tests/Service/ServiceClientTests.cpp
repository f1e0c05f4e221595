// The real client classes (the service client, the account session, the sync run) talk to the
// real service: sign-in by the code the local service hands back, account requests, settings
// sync between two installations of one account, sign-out and deletion.

#include "Account/ParloServerSync.h"
#include "BuiltInService.h"
#include "LLM/LLMError.h"
#include "LLM/ParloServer.h"
#include "LLM/ParloServerClient.h"
#include "LLM/ParloServerSocket.h"
#include "Service/ServiceTesting.h"
#include "Support/AccountInstallation.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeHttpServer.h"
#include "Support/NetworkSession.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AsyncTesting;

namespace {

// One installation of Parlo pointed at the service, signing in by the code it hands back.
struct Installation : AccountInstallation
{
    Installation(const QString &base, std::shared_ptr<QNetworkAccessManager> network,
                 std::shared_ptr<Clock> clock = Clock::real())
        : AccountInstallation(base, std::move(network), std::move(clock), 20000)
    { }

    void signIn(const QString &email)
    {
        auto code = finish(session.sendSignInCode(email));
        ASSERT_TRUE(code->succeeded()) << code->failureText().toStdString();
        ASSERT_TRUE(code->value && *code->value); // handed back by the service on loopback
        auto done = finish(session.finishEmailSignIn(email, **code->value));
        ASSERT_TRUE(done->succeeded()) << done->failureText().toStdString();
        EXPECT_TRUE(runUntil([&] { return !sync.syncing(); }, waitMs));
    }
};

class RealClientAndService : public ::testing::Test
{
protected:
    // The service is this user's built-in one: the client proves the owner and checks the
    // service's proof first, as the application does.
    void SetUp() override
    {
        BuiltInService::publish(
            BuiltInService::Endpoint {QUrl(base()), service.service().ownerSecret(), {}});
    }
    void TearDown() override { BuiltInService::publish(std::nullopt); }

    // Two machines' clocks, the first `ahead` of the service's and the second right, and a step
    // that moves all three on together.
    struct Clocks
    {
        std::shared_ptr<VirtualClock> ahead;
        std::shared_ptr<VirtualClock> right;
        std::function<void(double)> advance;
    };
    Clocks machineClocks(const std::function<QDateTime(const QDateTime &)> &ahead)
    {
        const QDateTime serviceTime
            = QDateTime::fromMSecsSinceEpoch(service.clock.now->load(), Qt::UTC);
        Clocks clocks {std::make_shared<VirtualClock>(ahead(serviceTime)),
                       std::make_shared<VirtualClock>(serviceTime), nullptr};
        clocks.advance = [this, a = clocks.ahead, r = clocks.right](double seconds) {
            service.clock.advance(qint64(seconds * 1000));
            a->advance(seconds);
            r->advance(seconds);
        };
        return clocks;
    }

    ServiceTesting::LocalService service;
    std::shared_ptr<QNetworkAccessManager> network = NetworkSession::make();
    QString base() const { return service.url({}); }
    const QString ana = QStringLiteral("ana@example.com");
};

} // namespace

TEST_F(RealClientAndService, SignInByTheHandedBackCodeAndAccountRequests)
{
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    Installation parlo(base(), network);
    ASSERT_TRUE(parlo.finish(parlo.session.loadSignInProviders())->succeeded());
    EXPECT_EQ(parlo.session.signInProviders(), (ParloServer::Providers {false, false, true}));

    parlo.signIn(ana);
    EXPECT_EQ(parlo.host.current.accountEmail, ana);
    ASSERT_TRUE(parlo.tokens.load());
    ASSERT_TRUE(parlo.session.accountStatus());
    EXPECT_EQ(parlo.session.accountStatus()->email, ana);

    const ParloServer server {QUrl(base()), network};
    const QString token = *parlo.tokens.load();
    ASSERT_TRUE(parlo.finish(server.setPrivacy(token, true, true))->succeeded());
    ASSERT_TRUE(parlo.finish(parlo.session.setEmailTips(true))->succeeded());
    auto status = parlo.finish(server.status(token));
    ASSERT_TRUE(status->succeeded()) << status->failureText().toStdString();
    EXPECT_EQ(status->value->privacy, (ParloServer::Privacy {true, true}));
    EXPECT_EQ(status->value->emails, (ParloServer::EmailPreferences {true}));
    EXPECT_TRUE(parlo.finish(server.markActive(token))->succeeded());

    DictationSample sample(DictationSample::Kind::dictation, QStringLiteral("hello"),
                           QStringLiteral("Hello."), std::nullopt, QStringLiteral("org.example"),
                           QStringLiteral("auto"), QStringLiteral("en"), QStringLiteral("ok"),
                           std::nullopt, false, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(parlo.finish(server.sendSamples(token, {sample, sample}))->succeeded());
    const auto account = service.store().accountByEmail(ana);
    EXPECT_EQ(service.store().sampleCount(account->id), 2);

    // Formatting with no model: a refusal the completion client reports as an error.
    ParloServerClient client(server, token);
    LLMRequest request;
    request.model = QStringLiteral("gemini-3.5-flash-lite");
    request.userText = QStringLiteral("hello");
    auto formatted = parlo.finish(client.complete(request, {}));
    ASSERT_TRUE(formatted->failedWith<LLMError>());
    // The service's own sentence, never a bare status.
    EXPECT_FALSE(formatted->failureText().contains(QStringLiteral("HTTP")))
        << formatted->failureText().toStdString();
    EXPECT_TRUE(formatted->failureText().contains(QStringLiteral("language model")))
        << formatted->failureText().toStdString();

    // Sign-out revokes the token on the service.
    ASSERT_TRUE(parlo.finish(parlo.session.signOut())->succeeded());
    EXPECT_FALSE(parlo.tokens.load());
    auto after = parlo.finish(server.status(token));
    ASSERT_TRUE(after->failedWith<ParloServer::ServerError>());
    EXPECT_EQ(after->failureText(), QStringLiteral("Your session has ended. Sign in again."));
}

TEST_F(RealClientAndService, TwoInstallationsOfOneAccountSyncTheirWords)
{
    ASSERT_TRUE(service.started());
    Installation first(base(), network);
    Installation second(base(), network);
    first.host.current.syncAcrossMacs = true;
    second.host.current.syncAcrossMacs = true;
    first.host.current.dictionaryWords = {QStringLiteral("alpha")};
    first.signIn(ana);
    first.runSync();
    second.host.current.dictionaryWords = {QStringLiteral("beta")};
    second.signIn(ana);
    second.runSync();
    first.runSync();
    EXPECT_TRUE(first.host.current.dictionaryWords.contains(QStringLiteral("beta")));
    EXPECT_TRUE(second.host.current.dictionaryWords.contains(QStringLiteral("alpha")));

    // A write from a stale version meets the 409 the client expects.
    const QString token = *first.tokens.load();
    const ParloServer server {QUrl(base()), network};
    auto read = first.finish(readSync(server, token));
    ASSERT_TRUE(read->succeeded());
    ASSERT_TRUE(read->value->document);
    auto stale
        = first.finish(writeSync(server, token, *read->value->document, read->value->version - 1));
    EXPECT_TRUE(stale->failedWith<SyncConflict>()) << stale->failureText().toStdString();

    // Deleting the account from one installation ends the other's session.
    ASSERT_TRUE(second.finish(second.session.deleteAccount())->succeeded());
    EXPECT_FALSE(service.store().accountByEmail(ana));
    first.finish(first.session.refreshAccount());
    EXPECT_FALSE(first.tokens.load());
}

// Two machines of one account whose clocks are ten years apart. The one whose clock runs ahead
// stamps its edits in the service's time, so its old edits lose to later ones made elsewhere and
// a sync of its own with nothing changed undoes nothing.
TEST_F(RealClientAndService, AMachineWhoseClockRunsYearsAheadNeverUndoesLaterEdits)
{
    ASSERT_TRUE(service.started());
    const Clocks clocks = machineClocks([](const QDateTime &now) { return now.addYears(10); });
    const auto &advance = clocks.advance;
    Installation fast(base(), network, clocks.ahead);
    Installation right(base(), network, clocks.right);
    for (Installation *machine : {&fast, &right})
        machine->host.current.syncAcrossMacs = true;
    const QString alpha = QStringLiteral("alpha");
    const QString gamma = QStringLiteral("gamma");

    fast.host.current.dictionaryWords = {alpha, gamma};
    fast.signIn(ana);
    fast.runSync();
    right.signIn(ana);
    right.runSync();
    ASSERT_EQ(right.host.current.dictionaryWords, (QStringList {alpha, gamma}));

    // The fast machine deletes a word; the other takes the deletion.
    advance(60);
    fast.host.current.dictionaryWords = {gamma};
    fast.runSync();
    advance(60);
    right.runSync();
    ASSERT_EQ(right.host.current.dictionaryWords, QStringList {gamma});

    // Later, the other machine adds the word again and deletes the other one.
    advance(60);
    right.host.current.dictionaryWords = {alpha};
    right.runSync();

    // The fast machine syncs with no edit of its own: it takes both edits and undoes neither.
    advance(60);
    fast.runSync();
    EXPECT_EQ(fast.host.current.dictionaryWords, QStringList {alpha});
    advance(60);
    right.runSync();
    EXPECT_EQ(right.host.current.dictionaryWords, QStringList {alpha});

    // Nothing the service keeps is stamped ahead of its clock.
    const QString token = *fast.tokens.load();
    const ParloServer server {QUrl(base()), network};
    auto read = fast.finish(readSync(server, token));
    ASSERT_TRUE(read->succeeded());
    ASSERT_TRUE(read->value->document);
    ASSERT_TRUE(read->value->serverTime);
    for (const auto &[word, entry] : read->value->document->words)
        EXPECT_LE(entry.at, *read->value->serverTime) << word.toStdString();
}

// Two machines of one account; one cannot reach the service when it changes a setting, the
// other changes the same setting 21 seconds later and syncs. When the first comes back, the
// later change stays on both. The offline machine's clock runs an hour ahead: its change is
// stamped in the service's time, with the offset it learned before it went offline.
TEST_F(RealClientAndService, AnOfflineChangeLosesToALaterOneMadeOnline)
{
    ASSERT_TRUE(service.started());
    const Clocks clocks = machineClocks([](const QDateTime &now) { return now.addSecs(3600); });
    const auto &advance = clocks.advance;
    Installation offline(base(), network, clocks.ahead);
    Installation online(base(), network, clocks.right);
    for (Installation *machine : {&offline, &online}) {
        machine->host.current.syncAcrossMacs = true;
        machine->signIn(ana);
        machine->runSync();
    }

    offline.host.current.serverURLOverride = QStringLiteral("http://127.0.0.1:1");
    offline.host.current.messagesStyle = MessagesStyle::casual;
    offline.host.current.notationNotes = QStringLiteral("offline");
    offline.sync.noteLocalChanges();
    advance(SyncRun::editDelaySeconds);
    offline.runSync(); // cannot reach the service

    advance(21);
    online.host.current.messagesStyle = MessagesStyle::veryCasual;
    online.host.current.notationNotes = QStringLiteral("online");
    online.sync.noteLocalChanges();
    advance(SyncRun::editDelaySeconds);
    online.runSync();

    advance(60);
    offline.host.current.serverURLOverride = base();
    offline.runSync();
    online.runSync();
    for (const Installation *machine : {&offline, &online}) {
        EXPECT_EQ(machine->host.current.messagesStyle, MessagesStyle::veryCasual);
        EXPECT_EQ(machine->host.current.notationNotes, QStringLiteral("online"));
    }
}

TEST_F(RealClientAndService, AProgramOnTheBuiltInAddressWithoutTheSecretIsSentNothing)
{
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    Installation parlo(base(), network);
    parlo.signIn(ana);
    const QString token = *parlo.tokens.load();

    // Another user's program holds the address the application takes for its own service: it
    // answers everything, the challenge too, with whatever it likes.
    FakeHttpServer squatter;
    squatter.setFallback(FakeHttpServer::json(
        200, Json {{"proof", std::string(64, '0')}, {"email", "ana@example.com"}}));
    BuiltInService::publish(
        BuiltInService::Endpoint {squatter.url(), service.service().ownerSecret(), {}});
    const ParloServer server {squatter.url(), network};
    auto status = parlo.finish(server.status(token));
    ASSERT_TRUE(status->failedWith<ParloServer::ServerError>());
    auto words = parlo.finish(server.send("PUT", QStringLiteral("v1/sync"), token,
                                          Json {{"version", 0}, {"document", Json::object()}}));
    EXPECT_FALSE(words->succeeded());
    // It was asked for the proof, and nothing else: no token, no proof of ours, no body.
    ASSERT_FALSE(squatter.received().empty());
    for (const FakeHttpServer::Received &request : squatter.received()) {
        EXPECT_EQ(request.path.toStdString(), "/v1/owner");
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_FALSE(request.hasHeader("Parlo-Owner"));
        EXPECT_TRUE(request.body.isEmpty());
    }
}

TEST_F(RealClientAndService, AServiceOfAnotherDataFolderRefusesTheOwnersRequests)
{
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    // A second service (another data folder, so another secret), as another user would run.
    ServiceTesting::LocalService other;
    ASSERT_TRUE(other.started()) << other.error().toStdString();
    ASSERT_NE(other.service().ownerSecret(), service.service().ownerSecret());
    // The application, believing the second one is its own, finds no proof and sends nothing.
    BuiltInService::publish(
        BuiltInService::Endpoint {QUrl(other.url({})), service.service().ownerSecret(), {}});
    Installation parlo(other.url({}), network);
    auto code = parlo.finish(parlo.session.sendSignInCode(ana));
    EXPECT_FALSE(code->succeeded());
    EXPECT_FALSE(other.store().accountByEmail(ana).has_value());
}

// Two computers of one account; the account is deleted on one. The other is told so at its next
// word with the service, and what the user made there stays.
TEST_F(RealClientAndService, TheOtherComputerLearnsTheAccountWasDeletedAndKeepsItsItems)
{
    ASSERT_TRUE(service.started());
    Installation deleting(base(), network);
    Installation other(base(), network);
    for (Installation *computer : {&deleting, &other})
        computer->host.current.syncAcrossMacs = true;
    deleting.host.current.dictionaryWords = {QStringLiteral("alpha")};
    deleting.signIn(ana);
    other.signIn(ana);
    other.host.current.snippets
        = {Snippet {QUuid::createUuid(), QStringLiteral("sig"), QStringLiteral("Best, Ana")}};
    other.runSync();
    ASSERT_EQ(other.host.current.dictionaryWords, QStringList {QStringLiteral("alpha")});
    deleting.runSync();

    EXPECT_EQ(deleting.session.leavingAtSignOut(), (LeavingItems {1, 1, 0}));
    ASSERT_TRUE(deleting.finish(deleting.session.deleteAccount())->succeeded());
    EXPECT_TRUE(deleting.host.current.dictionaryWords.isEmpty());
    EXPECT_FALSE(deleting.session.sessionEnd());

    ASSERT_TRUE(other.finish(other.session.refreshAccount())->succeeded());
    EXPECT_FALSE(other.tokens.load());
    EXPECT_EQ(other.session.sessionEnd(), SessionEnd::accountDeleted);
    EXPECT_EQ(other.host.current.dictionaryWords, QStringList {QStringLiteral("alpha")});
    EXPECT_EQ(other.host.current.snippets.size(), 1);

    // A session the user signed out of is only ended.
    Installation third(base(), network);
    third.signIn(ana);
    const QString token = *third.tokens.load();
    ASSERT_TRUE(third.finish(third.session.signOut())->succeeded());
    auto status = third.finish(ParloServer {QUrl(base()), network}.status(token));
    ASSERT_TRUE(status->failedWith<ParloServer::ServerError>());
    try {
        std::rethrow_exception(status->failure);
    } catch (const ParloServer::ServerError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("unauthorized"));
        EXPECT_EQ(error.reason(), QStringLiteral("session_ended"));
    }
}

// The service is stopped while the user signs out, and started again on the same data: the
// sign-out is sent once it answers, and the session ends there too.
TEST_F(RealClientAndService, ASignOutTheStoppedServiceDidNotHearIsSentWhenItIsBack)
{
    QTemporaryDir data;
    ServiceConfig config = ServiceTesting::testConfig(data.path());
    auto running = std::make_unique<ServiceTesting::LocalService>(config);
    ASSERT_TRUE(running->started()) << running->error().toStdString();
    const QString address = running->url({});
    config.port = running->service().port();
    BuiltInService::publish(
        BuiltInService::Endpoint {QUrl(address), running->service().ownerSecret(), {}});

    Installation parlo(address, network);
    parlo.signIn(ana);
    const QString token = *parlo.tokens.load();
    const qint64 id = running->store().accountByEmail(ana)->id;
    ASSERT_EQ(running->store().sessionCount(id), 1);

    running.reset();
    ASSERT_TRUE(parlo.finish(parlo.session.signOut())->succeeded());
    EXPECT_FALSE(parlo.tokens.load());
    ASSERT_EQ(parlo.pendingSignOuts->entries.size(), 1u);
    // Still away: the try keeps it.
    ASSERT_TRUE(parlo.finish(parlo.session.signOutRetry().retry())->succeeded());
    ASSERT_EQ(parlo.pendingSignOuts->entries.size(), 1u);

    running = std::make_unique<ServiceTesting::LocalService>(config);
    ASSERT_TRUE(running->started()) << running->error().toStdString();
    ASSERT_EQ(running->url({}), address);
    EXPECT_EQ(running->store().sessionCount(id), 1); // the session outlived the sign-out
    ASSERT_TRUE(parlo.finish(parlo.session.signOutRetry().retry())->succeeded());
    EXPECT_TRUE(parlo.pendingSignOuts->entries.empty());
    EXPECT_EQ(running->store().sessionCount(id), 0);
    EXPECT_EQ(running->call("GET", QStringLiteral("v1/me"), token).status, 401);
}

TEST(ParloServerSocketPeer, NothingIsSentToAListenerOfAnotherAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    // A folder everyone may write, where nobody listens at the path the application asks for.
    QTemporaryDir folder;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("service.sock")));
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t listener = ::fork();
    if (listener == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(255);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd, 4) != 0)
            ::_exit(2);
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        const timeval wait {5, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        ::_exit(::recv(peer, &byte, 1, 0) > 0 ? 1 : 0); // 1: a byte of the request arrived
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    QNetworkRequest request(QUrl(QStringLiteral("http://localhost/v1/sync")));
    request.setRawHeader("Authorization", "Bearer secret-token");
    ParloServerSocket *reply
        = ParloServerSocket::start(QFile::decodeName(path), request, "GET", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    EXPECT_TRUE(reply->errorString().contains(QLatin1String("another user")))
        << reply->errorString().toStdString();
    delete reply;
    int status = 0;
    ASSERT_EQ(::waitpid(listener, &status, 0), listener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the listener got the request";
    ::close(ready[0]);
    ::close(ready[1]);
}
