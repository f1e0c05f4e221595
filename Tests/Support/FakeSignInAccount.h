#pragma once

// The sign-in panel's account for tests: answers from plain fields a test may change, notes
// the addresses a code was sent to and the providers asked, and every request succeeds at once
// (a code request gives `localCode`).

#include "Windows/SignInAccount.h"

#include <QStringList>
#include <memory>
#include <vector>

class FakeSignInAccount : public SignInAccount
{
public:
    bool needsSignIn() override { return signInNeeded; }
    std::optional<QString> accountEmail() override { return email; }
    std::optional<ParloServer::Providers> signInProviders() override { return providers; }
    bool signInUnreachable() override { return unreachable; }
    LocalService localService() override { return local; }
    QCoro::Task<> loadSignInProviders() override
    {
        ++loads;
        co_return;
    }
    QCoro::Task<> signIn(ParloServer::Provider provider) override
    {
        signIns.push_back(provider);
        co_return;
    }
    QCoro::Task<std::optional<QString>> sendSignInCode(QString address) override
    {
        codesSentTo.append(address);
        co_return localCode;
    }
    QCoro::Task<> finishEmailSignIn(QString, QString) override { co_return; }
    void cancelWebSignIn() override { ++cancels; }

    bool signInNeeded = true;
    std::optional<QString> email;
    std::optional<ParloServer::Providers> providers;
    bool unreachable = false;
    // The service on this computer, when the sign-in goes to it.
    LocalService local;
    // What a code request answers: the code itself when the service has no mail to send it by.
    std::optional<QString> localCode;

    int loads = 0;
    std::vector<ParloServer::Provider> signIns;
    QStringList codesSentTo;
    int cancels = 0;

    // What the account shows, as one row of a table of cases.
    struct Shown
    {
        bool needsSignIn = true;
        std::optional<QString> accountEmail;
        std::optional<ParloServer::Providers> providers;
        bool unreachable = false;
    };
    static std::shared_ptr<FakeSignInAccount> showing(const Shown &shown)
    {
        auto account = std::make_shared<FakeSignInAccount>();
        account->signInNeeded = shown.needsSignIn;
        account->email = shown.accountEmail;
        account->providers = shown.providers;
        account->unreachable = shown.unreachable;
        return account;
    }
};
