#pragma once

// One installation for the account and sync tests, and the fixture around the shared fake
// service they talk to on virtual time.

#include "Account/SyncBase.h"
#include "Account/SyncCoding.h"
#include "Account/SyncMerge.h"
#include "Account/SyncPending.h"
#include "Support/AccountInstallation.h"
#include "Support/FakeParloServer.h"
#include "Support/NetworkSession.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

// An installation of the account and sync tests, talking to the shared fake service on virtual
// time.
struct AccountMachine : AccountInstallation
{
    AccountMachine(FakeParloServer &server, std::shared_ptr<QNetworkAccessManager> network,
                   std::shared_ptr<VirtualClock> clock)
        : AccountInstallation(server.url().toString(), std::move(network), std::move(clock)),
          server(server)
    { }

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

    FakeParloServer &server;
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
    std::shared_ptr<QNetworkAccessManager> network = NetworkSession::make();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    const QString ana = QStringLiteral("ana@example.com");
};
