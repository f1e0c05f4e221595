#pragma once

// What the sign-in panel reads of the account and the operations it calls: the application
// model's account (SignInPanelModel::of), the account session's (SignInPanelModel::accountOf),
// FakeSignInAccount in tests. Main thread only.

#include "LLM/ParloServer.h"
#include "Support/Async.h"

#include <QString>
#include <optional>

class SignInAccount
{
public:
    virtual ~SignInAccount() = default;

    virtual bool needsSignIn() = 0;
    virtual std::optional<QString> accountEmail() = 0;
    virtual std::optional<ParloServer::Providers> signInProviders() = 0;
    virtual bool signInUnreachable() = 0;
    virtual QCoro::Task<> loadSignInProviders() = 0;
    virtual QCoro::Task<> signIn(ParloServer::Provider provider) = 0;
    virtual QCoro::Task<std::optional<QString>> sendSignInCode(QString email) = 0;
    virtual QCoro::Task<> finishEmailSignIn(QString email, QString code) = 0;
    // Stops waiting for the browser; an account whose web sign-in cannot be stopped keeps the
    // default.
    virtual void cancelWebSignIn() { }
};
