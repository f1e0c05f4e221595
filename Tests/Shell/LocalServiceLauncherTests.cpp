// The launcher and the real parlo-service: the user's Gemini key reaches the service only over
// the pipe on its standard input (never its command line, its environment or a file others can
// read), the service forwards to Gemini with it and with a key saved later; a program on an old
// address is sent nothing, one on the socket's path a challenge at most; a killed service comes
// back by itself; and a file of the service folder that is not a small regular file of the user
// gives a sentence that names it, at once; and a service that never says where it listens keeps
// nobody waiting: the main loop goes on beating, requests fail at once with nothing sent, and
// the start's time limit (on the virtual clock), which grows with each start, ends it and at its
// longest says why; a service slow to start, as on a busy machine, is waited for and never lost.

#include "BuiltInService.h"
#include "LLM/ParloServer.h"
#include "LLM/ParloServerClient.h"
#include "Model/LocalServiceLauncher.h"
#include "Model/ServiceFiles.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeGeminiServer.h"
#include "Support/NetworkSession.h"
#include "Tessel.h"
#include "TesselSettings.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace AsyncTesting;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts a stand-in `parlo-service` running `body` (a shell script) first on the path.
void putStandInFirst(const QTemporaryDir &folder, const QByteArray &body)
{
    QFile script(folder.filePath(QStringLiteral("parlo-service")));
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n" + body + '\n') < 0)
        ADD_FAILURE() << "the stand-in was not written";
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", (folder.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
}

// Asks `launcher` for the built-in service as the application does (it returns at once) and
// waits until a service is published.
bool startsService(LocalServiceLauncher &launcher, const std::optional<QString> &key = {})
{
    launcher.ensureRunning(Tessel::defaultServerURL(), key);
    return runUntil([] { return BuiltInService::current().has_value(); }, 20000);
}

// The same, waiting until the user is told why there is none.
bool givesAReason(LocalServiceLauncher &launcher)
{
    launcher.ensureRunning(Tessel::defaultServerURL());
    return runUntil([] { return !BuiltInService::problem().isEmpty(); }, 20000);
}

class LauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuiltInService::isDefaultLocal()) << "this build names a hosted service";
        qputenv("PARLO_DATA_DIR", folder.path().toUtf8());
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString beside = QFileInfo(QStringLiteral(PARLO_SERVICE_PATH)).absolutePath();
        qputenv("PATH", (beside + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
        // Private, as the service makes it when it is missing: it never changes a folder that
        // stands.
        QDir().mkpath(LocalServiceLauncher::dataFolder());
        ::chmod(QFile::encodeName(LocalServiceLauncher::dataFolder()).constData(), 0700);
        // The stand-in Gemini address, named in the service's own file.
        QFile config(LocalServiceLauncher::dataFolder() + QStringLiteral("/parlo-service.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("gemini-url = " + gemini.url().toString().toUtf8() + "/v1beta/models\n");
    }
    void TearDown() override
    {
        BuiltInService::publish(std::nullopt);
        BuiltInService::setProblem({});
        qunsetenv("PARLO_DATA_DIR");
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    }

    // Signs `email` in at `server` with the code it mails: the session token, or why there is none.
    struct Session
    {
        std::optional<QString> token;
        QString failure;
    };
    Session signIn(const ParloServer &server, const QString &email)
    {
        auto code = observe(server.sendSignInCode(email));
        EXPECT_TRUE(runUntil([&] { return code->ended; }, 10000));
        if (!code->succeeded() || !*code->value)
            return {std::nullopt, QStringLiteral("no code: ") + code->failureText()};
        auto signedIn = observe(server.finishEmailSignIn(email, **code->value, {}));
        EXPECT_TRUE(runUntil([&] { return signedIn->ended; }, 10000));
        if (!signedIn->succeeded())
            return {std::nullopt, QStringLiteral("no sign-in: ") + signedIn->failureText()};
        return {signedIn->value->token, {}};
    }

    // Signs in at the published service and asks it to format once; gives the key Gemini saw.
    QByteArray keyGeminiSaw(const QString &email)
    {
        const ParloServer server {TesselSettings::builtInServerURL(), network};
        const Session session = signIn(server, email);
        if (!session.token)
            return session.failure.toUtf8();
        gemini.enqueue(FakeGeminiServer::candidates({QStringLiteral("{\"segments\":[]}")}));
        ParloServerClient client(server, *session.token);
        LLMRequest request;
        request.model = QStringLiteral("gemini-3.5-flash-lite");
        request.systemPrompt = QStringLiteral("format");
        request.userText = QStringLiteral("x squared");
        auto formatted = observe(client.complete(request, {}));
        EXPECT_TRUE(runUntil([&] { return formatted->ended; }, 10000));
        if (!formatted->succeeded())
            return "no answer: " + formatted->failureText().toUtf8();
        return gemini.received().back().header("x-goog-api-key");
    }

    QTemporaryDir folder;
    QTemporaryDir runtime;
    QByteArray previousRuntime;
    FakeGeminiServer gemini;
    std::shared_ptr<QNetworkAccessManager> network = NetworkSession::make();
};

} // namespace

TEST_F(LauncherTest, TheKeyReachesTheServiceThroughItsPipeOnly)
{
    const QString key = QStringLiteral("AIzaSy-handed-over-key-7f3a9c");
    LocalServiceLauncher launcher;
    ASSERT_TRUE(startsService(launcher, key));
    const qint64 pid = launcher.processId();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(BuiltInService::current());
    EXPECT_TRUE(BuiltInService::current()->socketPath.startsWith(runtime.path()));

    EXPECT_EQ(keyGeminiSaw(QStringLiteral("key@example.com")), key.toUtf8());

    // Not on its command line (what ps shows), not in its environment.
    const QByteArray cmdline = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
    ASSERT_FALSE(cmdline.isEmpty());
    EXPECT_FALSE(cmdline.contains(key.toUtf8())) << cmdline.toStdString();
    EXPECT_FALSE(readAll(QStringLiteral("/proc/%1/environ").arg(pid)).contains(key.toUtf8()));
    // In no file of the data folder, and that folder is the user's alone.
    QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        EXPECT_FALSE(readAll(path).contains(key.toUtf8())) << path.toStdString();
    }
    struct stat status
    { };
    ASSERT_EQ(::stat(QFile::encodeName(LocalServiceLauncher::dataFolder()).constData(), &status),
              0);
    EXPECT_EQ(status.st_mode & 077, 0u);
    for (const char *secretFile : {"owner.key"}) {
        ASSERT_EQ(::stat(QFile::encodeName(LocalServiceLauncher::dataFolder() + QLatin1Char('/')
                                           + QLatin1String(secretFile))
                             .constData(),
                         &status),
                  0);
        EXPECT_EQ(status.st_mode & 077, 0u) << secretFile;
    }

    // A key saved later reaches the running service too.
    const QString changed = QStringLiteral("AIzaSy-saved-later-key-1b2c");
    launcher.handOverKey(changed);
    EXPECT_TRUE(runUntil(
        [&] { return keyGeminiSaw(QStringLiteral("later@example.com")) == changed.toUtf8(); },
        10000));
}

TEST_F(LauncherTest, AProgramOnAnOldAddressIsSentNothingWhileTheAccountSignsInAndSyncs)
{
    // A service of an earlier version left its address file; another account's program holds
    // that port now, and the build's fixed address too when it is free.
    FakeHttpServer squatter;
    squatter.setFallback(FakeHttpServer::json(200, Json {{"proof", std::string(64, '0')}}));
    QTcpServer fixed;
    QByteArray fixedReceived;
    const bool holdsFixed
        = fixed.listen(QHostAddress::LocalHost, quint16(Tessel::defaultServerURL().port()));
    QObject::connect(&fixed, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = fixed.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [&fixedReceived, socket] { fixedReceived += socket->readAll(); });
    });
    const QString service = LocalServiceLauncher::dataFolder();
    {
        QFile address(service + QStringLiteral("/service.address"));
        ASSERT_TRUE(address.open(QIODevice::WriteOnly));
        address.write(squatter.url().toString().toUtf8() + '\n');
        address.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    LocalServiceLauncher launcher;
    ASSERT_TRUE(startsService(launcher));
    EXPECT_GT(launcher.processId(), 0);
    // The stale file is gone with the start of the service that owns the folder.
    EXPECT_FALSE(QFileInfo::exists(service + QStringLiteral("/service.address")));

    // The account signs in and syncs with our own service.
    const ParloServer server {TesselSettings::builtInServerURL(), network};
    const Session session = signIn(server, QStringLiteral("mine@example.com"));
    ASSERT_TRUE(session.token) << session.failure.toStdString();
    auto sync
        = observe(server.exchange("GET", QStringLiteral("v1/sync"), *session.token, std::nullopt));
    ASSERT_TRUE(runUntil([&] { return sync->ended; }, 10000));
    ASSERT_TRUE(sync->succeeded()) << sync->failureText().toStdString();
    EXPECT_EQ(sync->value->status, 200);
    // Neither program received anything at all: not a challenge, not a token, not a proof.
    EXPECT_TRUE(squatter.received().empty());
    if (holdsFixed) {
        EXPECT_TRUE(fixedReceived.isEmpty()) << fixedReceived.toStdString();
    }
}

TEST_F(LauncherTest, AProgramOnTheSocketsPathGetsAChallengeAtMostAndTheUserAReason)
{
    // A program of the user's own account took the socket's path first and answers anything.
    const QString path = ServiceFiles::socketPath(LocalServiceLauncher::dataFolder());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile::setPermissions(QFileInfo(path).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QLocalServer impostor;
    ASSERT_TRUE(impostor.listen(path));
    QByteArray received;
    QObject::connect(&impostor, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *socket = impostor.nextPendingConnection())
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&received, socket] {
                received += socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: 76\r\nConnection: close\r\n\r\n{\"proof\":\""
                              + QByteArray(64, '0') + "\"}");
                socket->disconnectFromServer();
            });
    });
    LocalServiceLauncher launcher;
    ASSERT_TRUE(givesAReason(launcher));
    EXPECT_FALSE(BuiltInService::current());
    ASSERT_TRUE(runUntil(
        [] { return BuiltInService::problem().contains(QStringLiteral("already in use")); }, 20000))
        << BuiltInService::problem().toStdString();

    const ParloServer server {TesselSettings::builtInServerURL(), network};
    auto status = observe(server.status(QStringLiteral("pst_secret")));
    ASSERT_TRUE(runUntil([&] { return status->ended; }, 10000));
    EXPECT_TRUE(status->failedWith<ParloServer::ServerError>());
    EXPECT_FALSE(received.contains("Authorization")) << received.toStdString();
    EXPECT_FALSE(received.contains("Parlo-Owner:")) << received.toStdString();
    EXPECT_FALSE(received.contains("pst_")) << received.toStdString();
}

TEST_F(LauncherTest, AKilledServiceComesBackAndTheAccountGoesOn)
{
    LocalServiceLauncher launcher;
    ASSERT_TRUE(startsService(launcher));
    const ParloServer server {TesselSettings::builtInServerURL(), network};
    const Session session = signIn(server, QStringLiteral("again@example.com"));
    ASSERT_TRUE(session.token) << session.failure.toStdString();

    for (int round = 0; round < 2; ++round) {
        const qint64 killed = launcher.processId();
        ASSERT_GT(killed, 0);
        ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
        // Back once the new one proved it is ours.
        ASSERT_TRUE(runUntil(
            [&] {
                return launcher.stage() == LocalServiceLauncher::Stage::running
                    && launcher.processId() != 0 && launcher.processId() != killed;
            },
            20000))
            << "round " << round;
        // The same session works with the service that came back.
        auto status = observe(server.status(*session.token));
        ASSERT_TRUE(runUntil([&] { return status->ended; }, 10000));
        EXPECT_TRUE(status->succeeded()) << status->failureText().toStdString();
    }
    EXPECT_TRUE(BuiltInService::problem().isEmpty()) << BuiltInService::problem().toStdString();
}

TEST_F(LauncherTest, AFileOfTheServiceFolderThatIsNotASmallFileOfTheUserIsNamedAtOnce)
{
    struct Kind
    {
        const char *name;
        std::function<bool(const QString &)> make;
    };
    const Kind kinds[] = {
        {"a FIFO",
         [](const QString &path) {
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         }},
        {"a folder", [](const QString &path) { return QDir().mkpath(path); }},
        {"a symlink loop",
         [](const QString &path) {
             return ::symlink(QFile::encodeName(path).constData(),
                              QFile::encodeName(path).constData())
                 == 0;
         }},
        {"a 1 GB sparse file",
         [](const QString &path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30)
                 && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         }},
    };
    for (const char *name : {"owner.key", "parlo-service.conf", "code-key"}) {
        for (const Kind &kind : kinds) {
            QTemporaryDir home;
            qputenv("PARLO_DATA_DIR", home.path().toUtf8());
            BuiltInService::publish(std::nullopt);
            BuiltInService::setProblem({});
            const QString folder = LocalServiceLauncher::dataFolder();
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            ASSERT_TRUE(kind.make(folder + QLatin1Char('/') + QLatin1String(name)))
                << name << " as " << kind.name;
            LocalServiceLauncher launcher;
            EXPECT_TRUE(givesAReason(launcher)) << name << " as " << kind.name;
            EXPECT_FALSE(BuiltInService::current()) << name << " as " << kind.name;
            EXPECT_TRUE(BuiltInService::problem().contains(QLatin1String(name)))
                << name << " as " << kind.name << ": " << BuiltInService::problem().toStdString();
        }
    }
    BuiltInService::setProblem({});
}

TEST_F(LauncherTest, AKeyWithControlBytesIsNeverHandedOver)
{
    LocalServiceLauncher launcher;
    ASSERT_TRUE(startsService(launcher, QStringLiteral("AIzaSy-good")));
    launcher.handOverKey(QStringLiteral("AIzaSy-\rbad\x01key"));
    // The service kept the good key.
    EXPECT_EQ(keyGeminiSaw(QStringLiteral("control@example.com")), QByteArray("AIzaSy-good"));
}

TEST_F(LauncherTest, NothingIsSentToTheFixedAddressWhileNoServiceIsFound)
{
    const ParloServer server {TesselSettings::builtInServerURL(), network};
    EXPECT_EQ(server.baseURL, Tessel::defaultServerURL());
    auto status = observe(server.status(QStringLiteral("pst_secret")));
    ASSERT_TRUE(runUntil([&] { return status->ended; }, 10000));
    ASSERT_TRUE(status->failedWith<ParloServer::ServerError>());
    EXPECT_TRUE(status->failureText().contains(QStringLiteral("nothing was sent")))
        << status->failureText().toStdString();
}

// The service that cannot open its database ends at once, and the launcher learns of it then
// rather than at the end of its wait, so the start goes on without it.
TEST_F(LauncherTest, AServiceThatCannotStartIsLearnedOfWhenItEnds)
{
    const QString database
        = LocalServiceLauncher::dataFolder() + QStringLiteral("/parlo-service.db");
    ASSERT_EQ(::mkfifo(QFile::encodeName(database).constData(), 0600), 0);
    LocalServiceLauncher launcher;
    // The user is told why, without waiting out the start's time limit.
    ASSERT_TRUE(givesAReason(launcher));
    EXPECT_FALSE(BuiltInService::current());
    EXPECT_FALSE(BuiltInService::problem().contains(QStringLiteral("did not answer")))
        << BuiltInService::problem().toStdString();
}

TEST_F(LauncherTest, TwoUsersEachGetTheirOwnServiceAtOnce)
{
    // Two data folders stand for two users' homes: each launcher starts its own service.
    LocalServiceLauncher first;
    ASSERT_TRUE(startsService(first));
    const auto mine = BuiltInService::current();
    ASSERT_TRUE(mine);

    QTemporaryDir otherHome;
    qputenv("PARLO_DATA_DIR", otherHome.path().toUtf8());
    BuiltInService::publish(std::nullopt);
    LocalServiceLauncher second;
    ASSERT_TRUE(startsService(second));
    const auto theirs = BuiltInService::current();
    ASSERT_TRUE(theirs);

    EXPECT_NE(mine->socketPath, theirs->socketPath);
    EXPECT_NE(mine->secret, theirs->secret);
    EXPECT_NE(first.processId(), second.processId());
    // Each answers with the proof of its own secret only.
    EXPECT_TRUE(LocalServiceLauncher::proves(mine->socketPath, mine->secret));
    EXPECT_TRUE(LocalServiceLauncher::proves(theirs->socketPath, theirs->secret));
    EXPECT_FALSE(LocalServiceLauncher::proves(mine->socketPath, theirs->secret));
    EXPECT_FALSE(LocalServiceLauncher::proves(theirs->socketPath, mine->secret));
}

// A service that hangs before its first line (as one reading a FIFO named in its file does)
// keeps nobody waiting: the launcher returns at once, the main loop beats while the service says
// nothing, a request meanwhile fails at once with nothing sent (a dictation goes on as plain
// text), and the time limit, on the virtual clock, ends the service and tries again with a longer
// one; past the longest the user is told why, and it is tried again still.
TEST_F(LauncherTest, AServiceThatNeverSaysWhereItListensKeepsTheMainLoopBeating)
{
    QTemporaryDir standIn;
    putStandInFirst(standIn, "exec sleep 600");
    ASSERT_EQ(LocalServiceLauncher::executable(),
              standIn.filePath(QStringLiteral("parlo-service")));
    int beats = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&beats] { ++beats; });
    heartbeat.start(5);
    const auto clock = std::make_shared<VirtualClock>();

    LocalServiceLauncher launcher(clock);
    launcher.ensureRunning(Tessel::defaultServerURL(), QStringLiteral("AIzaSy-hang"));
    EXPECT_EQ(launcher.stage(), LocalServiceLauncher::Stage::starting);
    ASSERT_TRUE(runUntil([&] { return launcher.processId() != 0 && beats >= 10; }, 20000))
        << beats << " beats";
    const ParloServer server {TesselSettings::builtInServerURL(), network};
    auto status = observe(server.status(QStringLiteral("pst_secret")));
    ASSERT_TRUE(runUntil([&] { return status->ended; }, 20000));
    EXPECT_TRUE(status->failedWith<ParloServer::ServerError>());
    // Still waiting for the line, still silent towards the user.
    EXPECT_EQ(launcher.stage(), LocalServiceLauncher::Stage::starting);
    EXPECT_TRUE(BuiltInService::problem().isEmpty()) << BuiltInService::problem().toStdString();
    EXPECT_FALSE(BuiltInService::current());

    // Each start that stays silent for its limit is ended and followed at once by one with
    // twice the limit, without a word to the user.
    std::vector<int> limits;
    std::vector<qint64> ended;
    while (launcher.startLimitMs() < LocalServiceLauncher::longestStartTimeoutMs) {
        const quint64 starts = launcher.starts();
        ended.push_back(launcher.processId());
        limits.push_back(launcher.startLimitMs());
        clock->advance(launcher.startLimitMs() / 1000.0);
        ASSERT_TRUE(runUntil(
            [&] {
                clock->advance(0);
                return launcher.starts() == starts + 1 && launcher.processId() != 0;
            },
            20000))
            << limits.back() << " ms";
        EXPECT_TRUE(BuiltInService::problem().isEmpty()) << BuiltInService::problem().toStdString();
        ASSERT_LE(limits.size(), 5u);
    }
    EXPECT_EQ(limits, (std::vector<int> {5000, 10000, 20000, 40000}));
    // The longest limit gives it up and says so; it is started again after its pause.
    ended.push_back(launcher.processId());
    clock->advance(LocalServiceLauncher::longestStartTimeoutMs / 1000.0);
    ASSERT_TRUE(runUntil(
        [] {
            return BuiltInService::problem().contains(
                QStringLiteral("did not answer within 80 seconds"));
        },
        20000))
        << BuiltInService::problem().toStdString();
    const quint64 givenUp = launcher.starts();
    ASSERT_TRUE(runUntil(
        [&] {
            clock->advance(LocalServiceLauncher::firstPauseMs / 1000.0);
            return launcher.starts() == givenUp + 1 && launcher.processId() != 0;
        },
        20000));
    for (const qint64 pid : ended)
        EXPECT_TRUE(runUntil([pid] { return ::kill(pid_t(pid), 0) == -1; }, 20000))
            << "a silent service was left running";
}

// A service that takes 12 s to say where it listens, as on a machine whose every core is busy,
// is waited for: the limit grows with each start until one is long enough, the user hears of
// nothing meanwhile, and the service is published and used.
TEST_F(LauncherTest, AServiceSlowToStartIsWaitedForAndNeverLost)
{
    // The real service, once the test lets this process go on (a file named after it).
    QTemporaryDir standIn;
    const QByteArray service
        = QFileInfo(QStringLiteral(PARLO_SERVICE_PATH)).absoluteFilePath().toUtf8();
    putStandInFirst(standIn,
                    "i=0\nwhile [ ! -e '" + standIn.path().toUtf8()
                        + "/go-'$$ ] && [ $i -lt 6000 ]; do sleep 0.02; i=$((i+1)); done\n"
                          "exec '"
                        + service + "' \"$@\"");
    const auto clock = std::make_shared<VirtualClock>();
    LocalServiceLauncher launcher(clock);
    launcher.ensureRunning(Tessel::defaultServerURL());

    std::vector<int> limits;
    while (!BuiltInService::current()) {
        ASSERT_LT(limits.size(), 4u) << "the service was never waited for long enough";
        // The next start (the first may come before ensureRunning returns).
        const quint64 next = limits.size() + 1;
        ASSERT_TRUE(runUntil(
            [&] {
                clock->advance(0);
                return launcher.starts() == next && launcher.processId() != 0;
            },
            20000))
            << launcher.starts() << " starts";
        const qint64 pid = launcher.processId();
        limits.push_back(launcher.startLimitMs());
        // Its 12 s on the clock, a second at a time, unless its limit ends it first.
        for (int second = 0;
             second < 12 && launcher.stage() == LocalServiceLauncher::Stage::starting; ++second) {
            clock->advance(1);
            VirtualClock::settle();
        }
        EXPECT_TRUE(BuiltInService::problem().isEmpty()) << BuiltInService::problem().toStdString();
        if (launcher.stage() != LocalServiceLauncher::Stage::starting)
            continue;
        QFile go(standIn.filePath(QStringLiteral("go-%1").arg(pid)));
        ASSERT_TRUE(go.open(QIODevice::WriteOnly));
        ASSERT_TRUE(runUntil([] { return BuiltInService::current().has_value(); }, 20000))
            << BuiltInService::problem().toStdString();
    }
    EXPECT_EQ(limits, (std::vector<int> {5000, 10000, 20000}));
    EXPECT_TRUE(BuiltInService::problem().isEmpty()) << BuiltInService::problem().toStdString();
    EXPECT_EQ(launcher.stage(), LocalServiceLauncher::Stage::running);
    // The next start's limit is the first again.
    EXPECT_EQ(launcher.startLimitMs(), LocalServiceLauncher::startTimeoutMs);
    // The service answers.
    const ParloServer server {TesselSettings::builtInServerURL(), network};
    const Session session = signIn(server, QStringLiteral("slow@example.com"));
    EXPECT_TRUE(session.token) << session.failure.toStdString();
}

// A service that ends at once, again and again: after the third end the user is told why and
// when the next try comes, and that try comes then, not earlier.
TEST_F(LauncherTest, ThePauseSaidIsThePauseTaken)
{
    QTemporaryDir standIn;
    putStandInFirst(standIn, "exit 1");
    const auto clock = std::make_shared<VirtualClock>();
    LocalServiceLauncher launcher(clock);
    using Stage = LocalServiceLauncher::Stage;
    // Judged by the starts counted: a start and the child's end can both happen within one
    // turn of the event loop, so the stage alone may already be down again.
    const auto ended = [&](quint64 starts) {
        return runUntil(
            [&] { return launcher.starts() == starts && launcher.stage() == Stage::down; }, 20000);
    };

    launcher.ensureRunning(Tessel::defaultServerURL());
    ASSERT_TRUE(ended(1));
    EXPECT_TRUE(BuiltInService::problem().isEmpty()) << BuiltInService::problem().toStdString();
    clock->advance(0); // the first try again comes at once
    ASSERT_TRUE(ended(2));
    clock->advance(0.25);
    ASSERT_TRUE(ended(3));
    EXPECT_EQ(BuiltInService::problem(),
              QStringLiteral("Parlo's built-in service stopped: it ended with code 1. Parlo "
                             "tries again in 0.5 s."));
    clock->advance(0.49); // runs what is due, a start included
    EXPECT_EQ(launcher.starts(), 3u);
    clock->advance(0.01);
    EXPECT_TRUE(runUntil([&] { return launcher.starts() == 4; }, 20000));
}
