#pragma once

// What the sign-in panel reads of the account and the operations it calls: the application
// model's account (SignInPanelModel::of), the account session's (SignInPanelModel::accountOf),
// FakeSignInAccount in tests. Main thread only.

#include "LLM/ParloServer.h"
#include "Support/Async.h"

#include <QString>
#include <QUrl>
#include <optional>

class SignInAccount
{
public:
    // Where this computer's own Parlo service stands, when the sign-in goes to it: still
    // starting (nothing found yet and no problem known), running, or down with the launcher's
    // sentence. `notInUse`: the sign-in goes to a service elsewhere.
    struct LocalService
    {
        enum class Stage { notInUse, starting, running, down };
        Stage stage = Stage::notInUse;
        QString problem; // when down
        QUrl server; // when not in use: where the sign-in goes instead
    };
    // Read for `serverURL` from the published built-in service.
    static LocalService localServiceFor(const QUrl &serverURL);

    virtual ~SignInAccount() = default;

    virtual bool needsSignIn() = 0;
    virtual std::optional<QString> accountEmail() = 0;
    virtual std::optional<ParloServer::Providers> signInProviders() = 0;
    virtual bool signInUnreachable() = 0;
    virtual LocalService localService() { return {}; }
    virtual QCoro::Task<> loadSignInProviders() = 0;
    virtual QCoro::Task<> signIn(ParloServer::Provider provider) = 0;
    virtual QCoro::Task<std::optional<QString>> sendSignInCode(QString email) = 0;
    virtual QCoro::Task<> finishEmailSignIn(QString email, QString code) = 0;
    // Stops waiting for the browser; an account whose web sign-in cannot be stopped keeps the
    // default.
    virtual void cancelWebSignIn() { }
};
