// The sign-in panel's states, its code rule and its flows against the fake service.

#include "Support/AccountMachine.h"
#include "Support/FakeSignInAccount.h"
#include "Windows/SignInPanelModel.h"

#include <gtest/gtest.h>

using State = SignInPanelModel::State;
using Shown = FakeSignInAccount::Shown;

// Taken together the rows fix the precedence: an account e-mail wins, then a sent code, then known
// methods, then a failure, and connecting is what remains. A failure therefore counts only while
// the methods are unknown.
TEST(SignInPanelModelTest, TheStateFollowsTheModelInItsOrder)
{
    const ParloServer::Providers all {true, true, true};
    const QString ana = QStringLiteral("ana@example.com");
    struct Case
    {
        const char *name;
        Shown shown;
        bool codeSent;
        State state;
        bool notice;
    } cases[] = {
        {"signed in wins over everything",
         {false, ana, std::nullopt, true},
         true,
         State::signedIn,
         false},
        {"a token without an e-mail is no sign-in",
         {false, std::nullopt, all, false},
         false,
         State::choices,
         false},
        {"unreachable before the methods are known",
         {true, std::nullopt, std::nullopt, true},
         false,
         State::unreachable,
         true},
        {"connecting while fetching",
         {true, std::nullopt, std::nullopt, false},
         false,
         State::connecting,
         true},
        {"known methods hide an old failure",
         {true, std::nullopt, all, true},
         false,
         State::choices,
         true},
        {"a sent code shows code entry",
         {true, std::nullopt, all, false},
         true,
         State::codeEntry,
         true},
    };
    for (const Case &c : cases) {
        SignInPanelModel panel(FakeSignInAccount::showing(c.shown));
        // The sent code belongs to the panel, not to the fake account's values, so it has to be
        // reached through sendCode(). "x@y" is enough of an address for that, and settling lets
        // the request finish before the state is read.
        if (c.codeSent) {
            panel.setEmail(QStringLiteral("x@y"));
            panel.sendCode();
            VirtualClock::settle();
        }
        EXPECT_EQ(panel.state(), c.state) << c.name;
        // The expected notice equals the first value in each row's `shown`, whatever state the
        // panel is in.
        EXPECT_EQ(panel.showsNotice(), c.notice) << c.name;
    }
}

// Without the methods, what the panel says depends on where the service is: this computer's own
// is waited for while it starts and named with its watcher's reason when down; only a service
// elsewhere speaks of the internet.
TEST(SignInPanelModelTest, TheWaitAndTheFailureNameWhereTheServiceIs)
{
    using Stage = SignInAccount::LocalService::Stage;
    // Serves as both the reason handed in and the sentence expected back, so the panel must pass
    // it on unchanged.
    const QString down = QStringLiteral("The Parlo service on this computer isn’t running.");
    const struct
    {
        const char *name;
        SignInAccount::LocalService local;
        bool unreachable;
        // The stage can overrule the `unreachable` flag: starting stays connecting even when the
        // flag is true, and down is unreachable even when it is false.
        State state;
        QString says;
    } cases[] = {
        {"elsewhere, failed",
         {},
         true,
         State::unreachable,
         QStringLiteral("Can’t reach Parlo right now. Check your internet connection.")},
        {"elsewhere, asking", {}, false, State::connecting, QStringLiteral("Connecting…")},
        {"a server on this computer, failed",
         {Stage::notInUse, {}, QUrl(QStringLiteral("http://127.0.0.1:8080/"))},
         true,
         State::unreachable,
         QStringLiteral("The Parlo server at 127.0.0.1:8080 isn’t answering. Check that it is "
                        "running.")},
        {"localhost, failed",
         {Stage::notInUse, {}, QUrl(QStringLiteral("http://localhost:9/"))},
         true,
         State::unreachable,
         QStringLiteral("The Parlo server at localhost:9 isn’t answering. Check that it is "
                        "running.")},
        {"a server elsewhere, failed",
         {Stage::notInUse, {}, QUrl(QStringLiteral("https://parlo.example.com/"))},
         true,
         State::unreachable,
         QStringLiteral("Can’t reach Parlo right now. Check your internet connection.")},
        {"starting, asked too early",
         {Stage::starting, {}, {}},
         true,
         State::connecting,
         QStringLiteral("Starting Parlo on this computer…")},
        {"starting",
         {Stage::starting, {}, {}},
         false,
         State::connecting,
         QStringLiteral("Starting Parlo on this computer…")},
        {"down", {Stage::down, down, {}}, false, State::unreachable, down},
        {"running, no answer",
         {Stage::running, {}, {}},
         true,
         State::unreachable,
         QStringLiteral("The Parlo service on this computer didn’t answer.")},
    };
    for (const auto &c : cases) {
        // Every row lacks both e-mail and methods, which leaves only connecting and unreachable to
        // choose between.
        auto account
            = FakeSignInAccount::showing(Shown {true, std::nullopt, std::nullopt, c.unreachable});
        account->local = c.local;
        const SignInPanelModel panel(account);
        EXPECT_EQ(panel.state(), c.state) << c.name;
        // Each of the two states has its own sentence method, so the expected state picks which
        // one to ask.
        const QString said = c.state == State::connecting ? panel.connectingSentence()
                                                          : panel.unreachableSentence();
        EXPECT_EQ(said, c.says) << c.name;
    }
}

// Filtering has to come before the cut to six: "12 34-56" cut first would be "12 34-" and keep
// only 1234. Decimal digits of other scripts are converted to ASCII rather than dropped.
TEST(SignInPanelModelTest, TheCodeKeepsSixDecimalDigitsAsAscii)
{
    const struct
    {
        QString typed;
        QString kept;
    } cases[] = {
        {QStringLiteral("123456"), QStringLiteral("123456")},
        {QStringLiteral("12 34-56"), QStringLiteral("123456")},
        {QStringLiteral("1234567"), QStringLiteral("123456")},
        {QStringLiteral("ab1c"), QStringLiteral("1")},
        {QStringLiteral("١٢٣٤٥٦"), QStringLiteral("123456")}, // Arabic-Indic digits
        {QStringLiteral("１２３"), QStringLiteral("123")}, // full-width digits
        {QStringLiteral("½²Ⅻ3"), QStringLiteral("3")}, // numerals that are no digits
        {QStringLiteral(""), QStringLiteral("")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SignInPanelModel::codeDigits(c.typed), c.kept) << c.typed.toStdString();
}

TEST(SignInPanelModelTest, SendCodeNeedsAnAtAndNormalisesTheAddress)
{
    const auto account = FakeSignInAccount::showing(
        {true, std::nullopt, ParloServer::Providers {false, false, true}, false});
    account->localCode = QStringLiteral("424242");
    SignInPanelModel panel(account);

    panel.setEmail(QStringLiteral("no address"));
    EXPECT_FALSE(panel.canSendCode());
    // Called although canSendCode() is false, to show that sendCode() itself refuses and does not
    // rely on a disabled button.
    panel.sendCode();
    VirtualClock::settle();
    EXPECT_TRUE(account->codesSentTo.isEmpty());

    panel.setEmail(QStringLiteral("  Ana@Example.COM\n"));
    EXPECT_TRUE(panel.canSendCode());
    panel.sendCode();
    VirtualClock::settle();
    EXPECT_EQ(account->codesSentTo, QStringList {QStringLiteral("ana@example.com")});
    EXPECT_EQ(panel.codeSentTo(), QStringLiteral("ana@example.com"));
    EXPECT_EQ(panel.localCode(), QStringLiteral("424242"));
    EXPECT_EQ(panel.state(), State::codeEntry);

    panel.useDifferentEmail();
    EXPECT_EQ(panel.state(), State::choices);
    EXPECT_EQ(panel.email(), QStringLiteral("  Ana@Example.COM\n"));
}

// Runs the panel through a real session against the test server instead of the fake account. Each
// test calls appear() first, which makes the panel ask for the sign-in methods.
class SignInPanelFlowTest : public AccountTest
{
protected:
    // This body runs after the members are built, so the panel already exists when the address is
    // set; the address must be in place before appear().
    SignInPanelFlowTest() { machine.host.current.serverURLOverride = server.url().toString(); }

    // Must stay above `panel`, whose initialiser uses this machine's session and host.
    AccountMachine machine {server, network, clock};
    SignInPanelModel panel {SignInPanelModel::accountOf(machine.session, machine.host, nullptr)};

    void settle()
    {
        // Waiting for the methods as well keeps the first call from returning before they have
        // arrived. With an unreachable service they do not arrive, so such a test needs a
        // condition of its own.
        AsyncTesting::runUntil([&] { return !panel.working() && panel.providers(); });
    }
};

TEST_F(SignInPanelFlowTest, ASixthDigitSignsInWithTheMailedCode)
{
    panel.appear();
    settle();
    ASSERT_EQ(panel.state(), State::choices);

    panel.setEmail(QStringLiteral(" Ana@Example.com "));
    panel.sendCode();
    settle();
    ASSERT_EQ(panel.state(), State::codeEntry);
    const QString code = server.sentCodes.value(ana);
    // The address was typed with capitals and spaces but is looked up as `ana`; the size check
    // stops the test if no code was sent under that address.
    ASSERT_EQ(code.size(), 6);
    EXPECT_EQ(panel.localCode(), code);

    // Nine characters with six digits among them: the separators are dropped, and the sixth digit
    // submits without a further call. The panel must be working as soon as setCode() returns, or
    // settle() could end before the sign-in has run.
    panel.setCode(code.left(3) + QStringLiteral(" - ") + code.mid(3));
    EXPECT_TRUE(panel.working());
    settle();
    EXPECT_EQ(panel.state(), State::signedIn);
    EXPECT_EQ(panel.accountEmail(), ana);
    EXPECT_FALSE(panel.message());
}

TEST_F(SignInPanelFlowTest, AWrongCodeEmptiesTheFieldAndANewOneSubmitsAgain)
{
    panel.appear();
    settle();
    panel.setEmail(ana);
    panel.sendCode();
    settle();
    const QString right = server.sentCodes.value(ana);
    // Picks another value if the server happened to send 000000, so the wrong code cannot match by
    // chance.
    const QString wrong
        = right == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

    panel.setCode(wrong);
    settle();
    EXPECT_EQ(panel.state(), State::codeEntry);
    EXPECT_TRUE(panel.message());
    EXPECT_TRUE(panel.code().isEmpty());

    // Entering six digits again is enough to submit, with no call to finishEmail().
    panel.setCode(right);
    settle();
    EXPECT_EQ(panel.state(), State::signedIn);
    EXPECT_FALSE(panel.message());
}

// With the keyring not answering, the typed code stays for another try and the panel says why.
TEST_F(SignInPanelFlowTest, AKeyringThatDoesNotAnswerKeepsTheTypedCode)
{
    panel.appear();
    settle();
    panel.setEmail(ana);
    panel.sendCode();
    settle();
    const QString code = server.sentCodes.value(ana);

    // Silenced only after the code was sent, so the failure falls on the sign-in step.
    machine.tokens.silent = true;
    panel.setCode(code);
    settle();
    EXPECT_EQ(panel.state(), State::codeEntry);
    EXPECT_EQ(panel.message(), KeyringNotAnswering().description());
    EXPECT_EQ(panel.code(), code);

    machine.tokens.silent = false;
    // The kept code is already complete and no new digit is typed, so the retry has to be started
    // explicitly.
    panel.finishEmail();
    settle();
    EXPECT_EQ(panel.state(), State::signedIn);
    EXPECT_FALSE(panel.message());
}

TEST_F(SignInPanelFlowTest, AClosedWebSignInShowsNothing)
{
    panel.appear();
    settle();
    // A cancelled sign-in is treated as the user's choice: the panel returns to the choices with
    // no message, unlike the keyring failure, whose description it shows.
    machine.web.failure = std::make_exception_ptr(SignInCancelled());
    panel.provider(ParloServer::Provider::google);
    settle();
    EXPECT_EQ(panel.state(), State::choices);
    EXPECT_FALSE(panel.message());
    EXPECT_FALSE(panel.working());
}

TEST_F(SignInPanelFlowTest, AWebSignInThroughTheServiceSignsIn)
{
    panel.appear();
    settle();
    panel.provider(ParloServer::Provider::apple);
    settle();
    EXPECT_EQ(panel.state(), State::signedIn);
    // No address was typed into the panel, so the e-mail can only come from the web sign-in.
    EXPECT_EQ(panel.accountEmail(), server.webEmail);
}

TEST_F(SignInPanelFlowTest, AnUnreachableServiceOffersTryAgain)
{
    // Replaces the address set by the constructor, before appear() asks for the methods.
    machine.host.current.serverURLOverride = QStringLiteral("http://127.0.0.1:9");
    panel.appear();
    AsyncTesting::runUntil([&] { return panel.state() == State::unreachable; });
    EXPECT_EQ(panel.state(), State::unreachable);

    machine.host.current.serverURLOverride = server.url().toString();
    panel.tryAgain();
    // Read before any waiting, so tryAgain() must clear the old failure at once. The retry then
    // has to use the address restored just above, not the one that failed.
    EXPECT_EQ(panel.state(), State::connecting);
    settle();
    EXPECT_EQ(panel.state(), State::choices);
}
