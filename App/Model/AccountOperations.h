#pragma once

// What the application model's account operations pass to (the account session and its sync
// run in the application); an empty one does nothing.

#include "LLM/ParloServer.h"
#include "Support/Async.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct AccountOperations
{
    std::function<QCoro::Task<>()> refreshAccount;
    std::function<QCoro::Task<>()> loadSignInProviders;
    std::function<QCoro::Task<>()> syncNow;
    std::function<void()> markActiveToday;
    std::function<QCoro::Task<>(ParloServer::Provider)> signIn;
    std::function<QCoro::Task<std::optional<QString>>(QString)> sendSignInCode;
    std::function<QCoro::Task<>(QString, QString)> finishEmailSignIn;
    std::function<QCoro::Task<>(bool)> setEmailTips;
    std::function<QCoro::Task<>()> signOut;
    std::function<QCoro::Task<>()> deleteAccount;
    // Ends the session here and keeps the local data: the service's address moved to
    // another origin, which has never seen the token.
    std::function<void()> forgetSessionForNewServer;
    // The service's address changed: its sign-in methods are asked again.
    std::function<QCoro::Task<>()> serverMoved;
    // Keeps the parts the operations run on; released before the model's own members.
    std::shared_ptr<void> parts;
};
