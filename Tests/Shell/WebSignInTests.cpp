// The web sign-in through the browser: the callback reaches the waiting sign-in through the
// single-instance socket, once, and the wait ends on Cancel or after the time-out.

#include "Account/AccountSession.h"
#include "Account/SyncRun.h"
#include "Model/BrowserWebSignIn.h"
#include "Model/SingleInstance.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountHost.h"
#include "Support/FakeParloServer.h"
#include "Support/FakeSessionTokenStore.h"
#include "Support/NetworkSession.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace AsyncTesting;

namespace {

// Set in the second process only: the folder of the first instance and the address to hand it.
const char *const handOverFolder = "PARLO_TEST_HAND_OVER_FOLDER";
const char *const handOverAddress = "PARLO_TEST_HAND_OVER_ADDRESS";

const QUrl page(QStringLiteral("https://parlo.example/sign-in"));

} // namespace

// The second launch the desktop's "parlo:" handler starts: it forwards its address and exits.
TEST(WebSignInSecondProcess, HandsItsAddressOver)
{
    const QByteArray folder = qgetenv(handOverFolder);
    if (folder.isEmpty())
        return; // the ordinary run: the test below starts this one
    // Uses the same folder as the first instance, which is how the two processes find each other.
    SingleInstance instance(QString::fromLocal8Bit(folder));
    // Getting the instance here means that no first one holds it, so there is nobody to hand the
    // address to. The exit codes tell the parent test which step went wrong: 3 for this, 4 for a
    // failed hand-over, 0 for success.
    if (instance.acquire())
        std::exit(3);
    std::exit(instance.forward({QString::fromUtf8(qgetenv(handOverAddress))}) ? 0 : 4);
}

// Gives the tests a sign-in whose browser only records the addresses and reports success, with a
// time-out of 600 virtual seconds. Callbacks are handed over directly, without a second process.
class WebSignInTest : public ::testing::Test
{
protected:
    // Runs what is still queued before the members are destroyed, as the opener writes to one of
    // them through this.
    void TearDown() override { VirtualClock::settle(); }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    QList<QUrl> opened;
    BrowserWebSignIn browser {[this](const QUrl &address) {
                                  opened.append(address);
                                  return true;
                              },
                              clock, 600};
};

// The whole way round: signIn() opens the page, the fake server redirects, a second process
// forwards the redirect's address through the socket, and the first instance's signal hands it to
// the waiting sign-in, which the session then completes.
TEST_F(WebSignInTest, TheServicesCallbackFromASecondLaunchSignsIn)
{
    FakeParloServer server;
    auto network = NetworkSession::make();
    QTemporaryDir folder;
    QTemporaryDir runtime;
    const QString instanceFolder = runtime.filePath(QStringLiteral("parlo"));
    SingleInstance first(instanceFolder);
    ASSERT_TRUE(first.acquire()) << first.failure().toStdString();

    // The browser: follows the service's page to its "parlo:" redirect, which the desktop hands
    // to a second launch.
    QProcess second;
    BrowserWebSignIn web(
        [&](const QUrl &address) {
            QNetworkRequest request(address);
            // The redirect leads to a "parlo:" address that the network layer can't fetch. Not
            // following it keeps the reply, whose Location header holds the callback.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply *reply = network->get(request);
            // The reply pointer is captured by value since it is local to the opener, which has
            // returned by the time this runs; the rest are locals of the test.
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                reply->deleteLater();
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QString::fromLatin1(handOverFolder), instanceFolder);
                environment.insert(QString::fromLatin1(handOverAddress),
                                   QString::fromUtf8(reply->rawHeader("Location")));
                // The second process is a Qt program too, and this lets it start without a
                // display.
                environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                second.setProcessEnvironment(environment);
                // Starts this same test program, filtered to the one test above, which acts as the
                // second launch once it finds the environment set.
                second.start(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--gtest_filter=WebSignInSecondProcess.*")});
            });
            return true;
        },
        clock);
    // Joins the two halves: without this connection the address would reach the first instance but
    // not the waiting sign-in.
    QObject::connect(&first, &SingleInstance::requested, &web,
                     [&web](const QStringList &arguments) { web.handOver(arguments); });

    FakeSessionTokenStore tokens;
    FakeAccountHost host {tokens};
    // Set before the sign-in, so that its requests go to the fake server.
    host.current.serverURLOverride = server.url().toString();
    CorrectionStore corrections {folder.path()};
    SyncRun sync(host, corrections, tokens, ParloServerFactory {network, clock}, folder.path(),
                 clock);
    AccountSession session(
        host, tokens, web, sync, ParloServerFactory {network, clock},
        std::make_shared<QSettings>(folder.filePath("defaults.conf"), QSettings::IniFormat), clock);

    auto outcome = observe(session.signIn(ParloServer::Provider::google));
    // True as soon as signIn() has returned, before the event loop runs, so a callback can't
    // arrive ahead of the wait.
    EXPECT_TRUE(web.isWaiting());
    // Has its own, longer limit because a real process and real sockets are involved, which the
    // virtual clock can't speed up.
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 20000));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(host.current.accountEmail, server.webEmail);
    EXPECT_FALSE(host.needsSignIn());
    EXPECT_FALSE(web.isWaiting());
    // A sync may still be running after the sign-in; it has to end before the locals it uses are
    // destroyed.
    runUntil([&] { return !sync.syncing(); });
}

TEST_F(WebSignInTest, TheBrowserOpensThePageAndTheFirstCallbackIsTaken)
{
    auto outcome = observe(browser.run(page));
    EXPECT_EQ(opened, QList<QUrl> {page});
    const QUrl callback(QStringLiteral("parlo://signin?result=abc"));
    // The callback is found among the other arguments of a launch, not only in first place.
    EXPECT_TRUE(browser.handOver({QStringLiteral("--flag"), callback.toString()}));
    // Refused although the run hasn't reported its end yet: the first callback closes the wait at
    // once, so a later one can't replace its result.
    EXPECT_FALSE(browser.handOver({QStringLiteral("parlo://signin?result=late")}));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(*outcome->value, callback);
}

TEST_F(WebSignInTest, ACallbackWithNoSignInWaitingIsIgnored)
{
    EXPECT_FALSE(browser.handOver({QStringLiteral("parlo://signin?result=abc")}));
    // Nor does an address from before the run reach it.
    auto outcome = observe(browser.run(page));
    // Gives a remembered address the chance to end the run, so that the check below means
    // something.
    VirtualClock::settle();
    EXPECT_FALSE(outcome->ended);
    // Has the same query as a valid callback but the wrong scheme, and leaves the wait open.
    EXPECT_FALSE(browser.handOver({QStringLiteral("https://parlo.example/?result=abc")}));
    // Ends the run, which would otherwise still be waiting when the test is over.
    browser.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
}

// Cancel has an error type of its own, apart from the SignInError that carries a sentence for the
// user.
TEST_F(WebSignInTest, CancelEndsTheWaitSilently)
{
    auto outcome = observe(browser.run(page));
    EXPECT_TRUE(browser.isWaiting());
    browser.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<SignInCancelled>());
    EXPECT_FALSE(browser.isWaiting());
    EXPECT_FALSE(browser.handOver({QStringLiteral("parlo://signin?result=abc")}));
}

TEST_F(WebSignInTest, TheWaitTimesOutWithASentence)
{
    auto outcome = observe(browser.run(page));
    // One second short of the fixture's 600: still waiting here, and the single second below ends
    // it.
    clock->advance(599);
    VirtualClock::settle();
    EXPECT_FALSE(outcome->ended);
    clock->advance(1);
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    ASSERT_TRUE(outcome->failedWith<SignInError>());
    EXPECT_EQ(outcome->failureText(), QStringLiteral("Sign-in took too long. Try again."));
    EXPECT_FALSE(browser.isWaiting());
}

TEST_F(WebSignInTest, ABrowserThatCannotOpenFailsWithASentence)
{
    // The opener's false ends the run by itself: the clock never moves here, so the failure can't
    // be the time-out.
    BrowserWebSignIn none([](const QUrl &) { return false; }, clock);
    auto outcome = observe(none.run(page));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    ASSERT_TRUE(outcome->failedWith<SignInError>());
    EXPECT_EQ(outcome->failureText(),
              QStringLiteral("The browser couldn’t open the sign-in page. Try again."));
    EXPECT_FALSE(none.isWaiting());
}

// Cancelling through the token ends the same wait as cancel() but with a different error, so a
// caller can tell its own cancellation from the user's.
TEST_F(WebSignInTest, TheCallersCancellationPassesAsCancelled)
{
    CancelSource source;
    auto outcome = observe(browser.run(page, source.token()));
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_FALSE(outcome->failedWith<SignInCancelled>());
}
