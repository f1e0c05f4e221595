// The launcher and the real parlo-service: the user's Gemini key reaches the service only over
// the pipe on its standard input (never its command line, its environment or a file others can
// read), the service forwards to Gemini with it and with a key saved later, and a program that
// holds the address of an old run is sent a challenge and nothing else.

#include "BuiltInService.h"
#include "LLM/ParloServer.h"
#include "LLM/ParloServerClient.h"
#include "Model/LocalServiceLauncher.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeGeminiServer.h"
#include "Tessel.h"
#include "TesselSettings.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace AsyncTesting;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuiltInService::isDefaultLocal()) << "this build names a hosted service";
        qputenv("PARLO_DATA_DIR", folder.path().toUtf8());
        const QString beside = QFileInfo(QStringLiteral(PARLO_SERVICE_PATH)).absolutePath();
        qputenv("PATH", (beside + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
        QDir().mkpath(LocalServiceLauncher::dataFolder());
        // The stand-in Gemini address, named in the service's own file.
        QFile config(LocalServiceLauncher::dataFolder() + QStringLiteral("/parlo-service.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("gemini-url = " + gemini.url().toString().toUtf8() + "/v1beta/models\n");
    }
    void TearDown() override
    {
        BuiltInService::publish(std::nullopt);
        qunsetenv("PARLO_DATA_DIR");
    }

    // Signs in at the published service and asks it to format once; gives the key Gemini saw.
    QByteArray keyGeminiSaw(const QString &email)
    {
        const ParloServer server {TesselSettings::builtInServerURL(), network};
        auto code = observe(server.sendSignInCode(email));
        EXPECT_TRUE(runUntil([&] { return code->ended; }, 10000));
        if (!code->succeeded() || !*code->value)
            return "no code: " + code->failureText().toUtf8();
        auto signedIn = observe(server.finishEmailSignIn(email, **code->value, {}));
        EXPECT_TRUE(runUntil([&] { return signedIn->ended; }, 10000));
        if (!signedIn->succeeded())
            return "no sign-in: " + signedIn->failureText().toUtf8();
        gemini.enqueue(FakeGeminiServer::candidates({QStringLiteral("{\"segments\":[]}")}));
        ParloServerClient client(server, signedIn->value->token);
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
    FakeGeminiServer gemini;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
};

} // namespace

TEST_F(LauncherTest, TheKeyReachesTheServiceThroughItsPipeOnly)
{
    const QString key = QStringLiteral("AIzaSy-handed-over-key-7f3a9c");
    LocalServiceLauncher launcher;
    ASSERT_TRUE(launcher.ensureRunning(Tessel::defaultServerURL(), key));
    const qint64 pid = launcher.processId();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(BuiltInService::current());
    EXPECT_NE(TesselSettings::builtInServerURL(), Tessel::defaultServerURL());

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
    for (const char *secretFile : {"owner.key", "service.address"}) {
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

TEST_F(LauncherTest, AProgramAtTheLastAddressIsSentAChallengeOnlyAndOurOwnServiceStarts)
{
    // A service of an earlier run left its address; another program holds that port now.
    FakeHttpServer squatter;
    squatter.setFallback(FakeHttpServer::json(200, Json {{"proof", std::string(64, '0')}}));
    const QString service = LocalServiceLauncher::dataFolder();
    {
        QFile address(service + QStringLiteral("/service.address"));
        ASSERT_TRUE(address.open(QIODevice::WriteOnly));
        address.write(squatter.url().toString().toUtf8() + '\n');
        address.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    LocalServiceLauncher launcher;
    ASSERT_TRUE(launcher.ensureRunning(Tessel::defaultServerURL()));
    ASSERT_TRUE(BuiltInService::current());
    EXPECT_NE(BuiltInService::current()->baseURL.port(), squatter.url().port());
    EXPECT_GT(launcher.processId(), 0);

    // The account works with our own service; the program got nothing but a challenge.
    const ParloServer server {TesselSettings::builtInServerURL(), network};
    auto code = observe(server.sendSignInCode(QStringLiteral("mine@example.com")));
    ASSERT_TRUE(runUntil([&] { return code->ended; }, 10000));
    EXPECT_TRUE(code->succeeded()) << code->failureText().toStdString();
    for (const FakeHttpServer::Received &request : squatter.received()) {
        EXPECT_EQ(request.path.toStdString(), "/v1/owner");
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_FALSE(request.hasHeader("Parlo-Owner"));
    }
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
    EXPECT_FALSE(launcher.ensureRunning(Tessel::defaultServerURL()));
    EXPECT_EQ(launcher.processId(), 0);
    EXPECT_FALSE(BuiltInService::current());
}

TEST_F(LauncherTest, TwoUsersEachGetTheirOwnServiceAtOnce)
{
    // Two data folders stand for two users' homes: each launcher starts its own service.
    LocalServiceLauncher first;
    ASSERT_TRUE(first.ensureRunning(Tessel::defaultServerURL()));
    const auto mine = BuiltInService::current();
    ASSERT_TRUE(mine);

    QTemporaryDir otherHome;
    qputenv("PARLO_DATA_DIR", otherHome.path().toUtf8());
    LocalServiceLauncher second;
    ASSERT_TRUE(second.ensureRunning(Tessel::defaultServerURL()));
    const auto theirs = BuiltInService::current();
    ASSERT_TRUE(theirs);

    EXPECT_NE(mine->baseURL.port(), theirs->baseURL.port());
    EXPECT_NE(mine->secret, theirs->secret);
    EXPECT_NE(first.processId(), second.processId());
    // Each answers with the proof of its own secret only.
    EXPECT_TRUE(LocalServiceLauncher::proves(mine->baseURL, mine->secret));
    EXPECT_TRUE(LocalServiceLauncher::proves(theirs->baseURL, theirs->secret));
    EXPECT_FALSE(LocalServiceLauncher::proves(mine->baseURL, theirs->secret));
    EXPECT_FALSE(LocalServiceLauncher::proves(theirs->baseURL, mine->secret));
}
