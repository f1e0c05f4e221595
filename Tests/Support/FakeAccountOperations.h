#pragma once

// The one test double of AccountOperations: every operation returns at once and is counted;
// `applying` answers applyingSync; `finishing`, when set, stands for the service's answer to a
// code (it may throw, as a refused code or a silent keyring does).

#include "Account/AccountOperations.h"

#include <functional>

class FakeAccountOperations : public AccountOperations
{
public:
    QCoro::Task<> refreshAccount() override
    {
        ++refreshes;
        co_return;
    }
    QCoro::Task<> loadSignInProviders() override
    {
        ++providerLoads;
        co_return;
    }
    QCoro::Task<> syncNow() override
    {
        ++syncs;
        co_return;
    }
    void noteLocalChanges() override { ++notes; }
    void markActiveToday() override { ++activeDays; }
    QCoro::Task<> signIn(ParloServer::Provider provider) override
    {
        signIns.push_back(provider);
        co_return;
    }
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email) override
    {
        codesSent.append(email);
        co_return std::nullopt;
    }
    QCoro::Task<> finishEmailSignIn(QString email, QString code) override
    {
        codesFinished.append(email);
        codes.append(code);
        if (finishing)
            finishing(email, code);
        co_return;
    }
    QCoro::Task<> setEmailTips(bool on) override
    {
        emailTips = on;
        co_return;
    }
    QCoro::Task<> signOut() override
    {
        ++signOuts;
        co_return;
    }
    QCoro::Task<> deleteAccount() override
    {
        ++deletions;
        co_return;
    }
    void forgetSessionForNewServer() override { ++forgotten; }
    QCoro::Task<> serverMoved() override
    {
        ++serverMoves;
        co_return;
    }
    bool applyingSync() const override { return applying; }

    int refreshes = 0;
    int providerLoads = 0;
    int syncs = 0;
    int notes = 0; // local changes told of
    int activeDays = 0;
    std::vector<ParloServer::Provider> signIns;
    QStringList codesSent;
    QStringList codesFinished;
    QStringList codes;
    std::function<void(const QString &email, const QString &code)> finishing;
    std::optional<bool> emailTips;
    int signOuts = 0;
    int deletions = 0;
    int forgotten = 0;
    int serverMoves = 0;
    bool applying = false;
};
