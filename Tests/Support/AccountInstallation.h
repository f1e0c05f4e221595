#pragma once

// One installation of Parlo for the account tests.

#include "Account/AccountSession.h"
#include "Account/SyncRun.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountHost.h"
#include "Support/FakePendingSignOuts.h"
#include "Support/FakeSessionTokenStore.h"
#include "Support/FakeWebSignIn.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// One installation pointed at a service's address: its own data folder, settings, stores, sync
// run and account session. Waits for the service at most `waitMs` each time.
struct AccountInstallation
{
    AccountInstallation(const QString &base, std::shared_ptr<QNetworkAccessManager> network,
                        std::shared_ptr<Clock> clock = Clock::real(), int waitMs = 5000)
        : waitMs(waitMs), web(network),
          defaults(
              std::make_shared<QSettings>(folder.filePath("defaults.conf"), QSettings::IniFormat)),
          sync(host, corrections, tokens, ParloServerFactory {network, clock}, folder.path(),
               clock),
          session(host, tokens, web, sync, ParloServerFactory {network, clock}, defaults, clock)
    {
        host.current.serverURLOverride = base;
        session.setPendingSignOuts(pendingSignOuts);
    }

    void runSync()
    {
        auto outcome = AsyncTesting::observe(sync.syncNow());
        EXPECT_TRUE(
            AsyncTesting::runUntil([&] { return outcome->ended && !sync.syncing(); }, waitMs));
    }
    template<typename T> std::shared_ptr<AsyncTesting::Outcome<T>> finish(QCoro::Task<T> &&task)
    {
        auto outcome = AsyncTesting::observe(std::move(task));
        EXPECT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }, waitMs));
        return outcome;
    }

    const int waitMs;
    // Held apart from the installation, as the keyring is: a new installation may be handed it.
    std::shared_ptr<FakePendingSignOuts> pendingSignOuts = std::make_shared<FakePendingSignOuts>();
    QTemporaryDir folder;
    FakeSessionTokenStore tokens;
    FakeAccountHost host {tokens};
    CorrectionStore corrections {folder.path()};
    FakeWebSignIn web;
    std::shared_ptr<QSettings> defaults;
    SyncRun sync;
    AccountSession session;
};
