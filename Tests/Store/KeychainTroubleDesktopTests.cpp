// The keyring in trouble, each case on a session bus of its own with a stand-in service: nobody
// there, a refusal, no answer; the calls it holds are released and later ones answer at once.
#include "KeychainCondition.h"

#include "Platform/Secret/SecretStore.h"
#include "Store/KeychainCopy.h"
#include "Store/KeychainStore.h"
#include "Store/SessionTokenStore.h"
#include "Support/AsyncTesting.h"
#include "Support/StandInSecretService.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// A keyring in trouble is told apart, so that a missing session can be explained: nobody on the
// bus, a refusal, no answer. Each case on a bus of its own (the library reads it once per
// process, and each test runs in a process of its own).
void expectCondition(StandInSecretService::Mode mode, SecretStore::Condition expected)
{
    StandInSecretService service(mode);
    ASSERT_TRUE(service.ready);
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());
    EXPECT_EQ(conditionNow(), expected);
    if (mode == StandInSecretService::Mode::silent) {
        // Later calls answer at once as silent, without the service, until it answers.
        const int calls = service.calls;
        EXPECT_EQ(conditionNow(), SecretStore::Condition::silent);
        EXPECT_EQ(service.calls, calls);
    }
    SecretStore::endAll();
}

// No session bus to find a keyring on. (The stand-in's empty bus would start the installed
// keyring through the bus's activation.)
TEST(SecretStoreConditionTest, NoServiceIsAbsent)
{
    const QTemporaryDir nowhere;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.filePath("bus").toUtf8());
    EXPECT_EQ(conditionNow(), SecretStore::Condition::absent);
    SecretStore::endAll();
}

TEST(SecretStoreConditionTest, AnErrorIsARefusal)
{
    expectCondition(StandInSecretService::Mode::refusing, SecretStore::Condition::refusing);
}

TEST(SecretStoreConditionTest, NoAnswerIsSilence)
{
    expectCondition(StandInSecretService::Mode::silent, SecretStore::Condition::silent);
}

TEST(KeychainStoreEndTest, EndingAllCallsReleasesOneWaitingOnTheServiceAndAnswersTheRestAtOnce)
{
    StandInSecretService service(StandInSecretService::Mode::silent);
    ASSERT_TRUE(service.ready);
    // Read by the library at its first call; each test runs in a process of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());

    QFuture<std::optional<QString>> waiting
        = QtConcurrent::run([] { return KeychainStore::loadAPIKey(true); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls > 0; }, 20000));
    EXPECT_FALSE(waiting.isFinished());

    // What the application does when it quits.
    SecretStore::endAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return waiting.isFinished(); }, 10000))
        << "the waiting call held on";
    // At once: without asking the service, which would hold them until their time limit.
    const int calls = service.calls;
    EXPECT_FALSE(KeychainStore::saveSessionToken(QStringLiteral("tok")));
    EXPECT_EQ(KeychainStore::loadAPIKey(false), std::nullopt);
    EXPECT_EQ(service.calls, calls) << "a call went to the service after the end";
    if (waiting.isFinished()) {
        EXPECT_EQ(waiting.result(), std::nullopt);
    }
}

// A keyring that does not answer holds no caller beyond a few seconds: the first call gives up,
// later ones answer at once without asking the service, and the end of the unanswered call is
// announced so that the application can read again.
TEST(KeychainStoreSilentTest, AnUnansweredCallReleasesItsCallerAndLaterCallsAnswerAtOnce)
{
    StandInSecretService service(StandInSecretService::Mode::silent);
    ASSERT_TRUE(service.ready);
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());
    std::atomic<bool> answersAgain = false;
    SecretStore::setAnsweringAgain([&answersAgain] { answersAgain = true; });

    // An interactive lookup would wait for the person for two minutes; its caller does not.
    QFuture<std::optional<QString>> first
        = QtConcurrent::run([] { return KeychainStore::loadSessionToken(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isFinished(); }, 20000))
        << "the caller waited for the service";
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_FALSE(SecretStore::answering());

    const int calls = service.calls;
    EXPECT_EQ(KeychainStore::loadAPIKey(false), std::nullopt);
    EXPECT_EQ(KeychainStore::loadSessionToken(), std::nullopt);
    EXPECT_FALSE(KeychainStore::saveSessionToken(QStringLiteral("tok")));
    EXPECT_EQ(service.calls, calls) << "a call went to the service that is not answering";
    EXPECT_FALSE(answersAgain);

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            service.answerAll();
            return answersAgain.load();
        },
        20000));
    EXPECT_TRUE(SecretStore::answering());
    SecretStore::setAnsweringAgain(nullptr);
    SecretStore::endAll();
}

// The copy reads a keyring that does not answer off the main thread: the loop goes on beating
// while the read waits, the read ends within the keyring's caller limit, and a sign-out still
// ends the session here at once.
TEST(KeychainCopySilentTest, ReadingAKeyringThatDoesNotAnswerKeepsTheMainLoopTurning)
{
    StandInSecretService service(StandInSecretService::Mode::silent);
    ASSERT_TRUE(service.ready);
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());
    const auto copy = std::make_shared<KeychainCopy>();
    int beats = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&beats] { ++beats; });
    heartbeat.start(10);

    auto reading = AsyncTesting::observe(KeychainCopy::read(copy));
    EXPECT_FALSE(reading->ended);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return reading->ended; }, 20000));
    EXPECT_TRUE(reading->succeeded());
    EXPECT_GT(service.calls, 0);
    EXPECT_GT(beats, 2) << "the main loop waited for the keyring";
    EXPECT_FALSE(copy->sessionToken());
    EXPECT_FALSE(SecretStore::answering());

    KeychainSessionTokens tokens(copy);
    auto deleting = AsyncTesting::observe(tokens.saveAwaited(std::nullopt));
    EXPECT_FALSE(tokens.load());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return deleting->ended; }, 20000));
    EXPECT_FALSE(deleting->value && *deleting->value);
    service.answerAll();
    SecretStore::endAll();
}

} // namespace
