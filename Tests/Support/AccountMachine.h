#pragma once

// One installation for the account and sync tests: its own data folder, settings, stores, sync
// run and account session, all talking to the shared fake service on virtual time.

#include "Account/AccountSession.h"
#include "Account/SyncBase.h"
#include "Account/SyncCoding.h"
#include "Account/SyncMerge.h"
#include "Account/SyncPending.h"
#include "Account/SyncRun.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountHost.h"
#include "Support/FakeParloServer.h"
#include "Support/FakeSessionTokenStore.h"
#include "Support/FakeWebSignIn.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

struct AccountMachine
{
    AccountMachine(FakeParloServer &server, std::shared_ptr<QNetworkAccessManager> network,
                   std::shared_ptr<VirtualClock> clock)
        : server(server), web(network),
          defaults(
              std::make_shared<QSettings>(folder.filePath("defaults.conf"), QSettings::IniFormat)),
          sync(host, corrections, tokens, ParloServerFactory {network, clock}, folder.path(),
               clock),
          session(host, tokens, web, sync, ParloServerFactory {network, clock}, defaults, clock)
    {
        host.current.serverURLOverride = server.url().toString();
    }

    // Signed in without the sign-in flows: a fresh session of `email`'s account.
    void signInDirectly(const QString &email)
    {
        tokens.token = server.signIn(email);
        host.current.accountEmail = email;
        host.signedIn = true;
    }

    QStringList words() const { return host.current.dictionaryWords; }
    void addWord(const QString &word) { host.current.dictionaryWords.append(word); }
    std::optional<SyncBase> base() const { return SyncBase::load(folder.path()); }

    void runSync()
    {
        auto outcome = AsyncTesting::observe(sync.syncNow());
        EXPECT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }));
        EXPECT_TRUE(AsyncTesting::runUntil([&] { return !sync.syncing(); }));
    }
    template<typename T> std::shared_ptr<AsyncTesting::Outcome<T>> finish(QCoro::Task<T> &&task)
    {
        auto outcome = AsyncTesting::observe(std::move(task));
        EXPECT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }));
        return outcome;
    }

    FakeParloServer &server;
    QTemporaryDir folder;
    FakeSessionTokenStore tokens;
    FakeAccountHost host {tokens};
    CorrectionStore corrections {folder.path()};
    FakeWebSignIn web;
    std::shared_ptr<QSettings> defaults;
    SyncRun sync;
    AccountSession session;
};

class AccountTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        server.onRequest = nullptr;
        VirtualClock::settle();
    }

    // The live words of the account's document on the service.
    QStringList remoteWords(const QString &email)
    {
        const auto *account = server.account(email);
        if (!account || !account->syncDocument)
            return {};
        return SyncMerge::materialize(SyncCoding::readDocument(*account->syncDocument)).words;
    }
    int writes() const { return count("PUT"); }
    int reads() const { return count("GET"); }
    int count(const char *method) const
    {
        int n = 0;
        for (const auto &request : server.received(QStringLiteral("/v1/sync")))
            n += request.method == QLatin1String(method);
        return n;
    }
    // Another machine's write lands on the service: the account's version moves on.
    void writeElsewhere(const QString &email, const QString &word)
    {
        auto *account = server.account(email);
        SyncDocument document = account->syncDocument
            ? SyncCoding::readDocument(*account->syncDocument)
            : SyncDocument {};
        document.words[word] = {true, 1767200000};
        account->syncDocument = SyncCoding::documentJson(document);
        ++account->syncVersion;
    }

    FakeParloServer server;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    const QString ana = QStringLiteral("ana@example.com");
};
