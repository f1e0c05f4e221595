/*
 * Tests how the account model sits between the settings holder, the account operations and the
 * rest of the application. Each test gets a fresh fixture whose model starts without operations;
 * tests that need them install a counting fake and read its counters afterwards. Settings reach
 * the model through the shared holder, either set there directly or assigned through the model.
 * What the model asks of others is observed as Qt signals.
 */
#include "Model/AccountModel.h"

#include "Model/SettingsHolder.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountOperations.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class AccountModelTest : public ::testing::Test
{
protected:
    // Edits a copy: the holder keeps its old settings until the caller assigns the result.
    TesselSettings withServer(const QString &url)
    {
        TesselSettings settings = holder.settings();
        settings.serverURLOverride = url;
        return settings;
    }

    // Declaration order matters: the store needs the folder's path and the model needs the holder
    // and the store, so the model is built last of these and destroyed before them.
    QTemporaryDir folder;
    CorrectionStore corrections {folder.path()};
    SettingsHolder holder {TesselSettings()};
    AccountModel account {holder, corrections};
    std::shared_ptr<FakeAccountOperations> operations = std::make_shared<FakeAccountOperations>();
};

} // namespace

// Without operations every one does nothing; with them each passes on.
TEST_F(AccountModelTest, OperationsPassToTheSessionWhenThereIsOne)
{
    Async::detach(account.syncNow());
    account.markActiveToday();
    EXPECT_FALSE(account.hasOperations());

    account.setOperations(operations);
    Async::detach(account.syncNow());
    Async::detach(account.refreshAccount());
    Async::detach(account.signOut());
    Async::detach(account.signIn(ParloServer::Provider::google));
    account.markActiveToday();
    // The detached calls are not awaited, so the loop runs until the sign-out is counted. Counts
    // of one, not two, then show that the calls made before setOperations were dropped rather than
    // kept for later.
    AsyncTesting::runUntil([&] { return operations->signOuts == 1; });
    EXPECT_EQ(operations->syncs, 1);
    EXPECT_EQ(operations->refreshes, 1);
    EXPECT_EQ(operations->activeDays, 1);
    EXPECT_EQ(operations->signIns, std::vector {ParloServer::Provider::google});
}

// A merged state the sync run writes is assigned as applying a sync, and only while it is.
TEST_F(AccountModelTest, AMergedStateIsAssignedAsApplyingASync)
{
    account.setOperations(operations);
    std::vector<bool> applying;
    // The flag is sampled inside the signal because it is down again once assignSettings returns.
    QObject::connect(&holder, &SettingsHolder::followUp,
                     [&] { applying.push_back(account.applyingSync()); });

    account.assignSettings(withServer(QStringLiteral("https://a.example")));
    operations->applying = true;
    account.assignSettings(withServer(QStringLiteral("https://b.example")));

    EXPECT_EQ(applying, (std::vector {false, true}));
    // The test leaves operations->applying set, so this shows the model's own flag covers just the
    // assignment.
    EXPECT_FALSE(account.applyingSync());
    EXPECT_EQ(account.settings().serverURLOverride, QStringLiteral("https://b.example"));
}

// A token goes nowhere but the origin that issued it; any new address asks for the sign-in
// methods again.
TEST_F(AccountModelTest, AMovedServerForgetsATokenOfAnotherOrigin)
{
    struct Case
    {
        QString before;
        QString after;
        bool hasToken;
        int forgotten;
    };
    // An origin is scheme, host and port: the third case differs only in host capitals and path,
    // so the token stays, while port 8443 against the default 443 makes another origin.
    const std::vector<Case> cases {
        {QStringLiteral("https://a.example"), QStringLiteral("https://b.example"), true, 1},
        {QStringLiteral("https://a.example"), QStringLiteral("https://b.example"), false, 0},
        {QStringLiteral("https://a.example"), QStringLiteral("https://A.example/api"), true, 0},
        {QStringLiteral("https://a.example"), QStringLiteral("https://a.example:8443"), true, 1},
    };
    account.setOperations(operations);
    for (const Case &c : cases) {
        // The new address is read from the settings, since serverChanged is given only the old
        // one. The fake is then reset in place, so each case counts from zero on the object the
        // model already holds.
        holder.set(withServer(c.after));
        *operations = FakeAccountOperations();
        account.serverChanged(QUrl(c.before), c.hasToken);
        EXPECT_EQ(operations->forgotten, c.forgotten) << qPrintable(c.after);
        EXPECT_EQ(operations->serverMoves, 1) << qPrintable(c.after);
    }
}

// Walks all four combinations: neither, token alone, both, email alone. Only both together end the
// need to sign in.
TEST_F(AccountModelTest, NeedsSignInWithoutATokenOrWithoutAnEmail)
{
    EXPECT_TRUE(account.needsSignIn());
    account.setSignedIn(true);
    EXPECT_TRUE(account.needsSignIn());
    TesselSettings settings = holder.settings();
    settings.accountEmail = QStringLiteral("a@b.c");
    holder.set(settings);
    EXPECT_FALSE(account.needsSignIn());
    account.setSignedIn(false);
    EXPECT_TRUE(account.needsSignIn());
}

// What belongs to other parts leaves as signals.
TEST_F(AccountModelTest, TheHostsRequestsLeaveAsSignals)
{
    QStringList heard;
    QObject::connect(&account, &AccountModel::formatterStale, [&] { heard << "formatter"; });
    QObject::connect(&account, &AccountModel::signInWindowDone, [&] { heard << "window"; });
    QObject::connect(&account, &AccountModel::flash,
                     [&](const QString &message, const QString &) { heard << message; });
    AccountHost &host = account;
    host.makeFormatter();
    host.closeSignInWindow();
    host.flashOnBar(QStringLiteral("Synced"), QStringLiteral("checkmark"));
    // No event loop runs before this check, so the signals must arrive during the calls, in call
    // order.
    EXPECT_EQ(heard, (QStringList {"formatter", "window", "Synced"}));
}
