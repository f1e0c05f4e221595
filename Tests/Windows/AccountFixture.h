#pragma once

// The settings fixture with the application's real account session and sync run, talking to the
// fake vendor service on 127.0.0.1; the session token lives in memory and the browser of the web
// sign-in is the shared fake.

#include "SettingsFixture.h"
#include "Shell/ModelSignInWindow.h"
#include "Support/FakeParloServer.h"
#include "Support/FakeSessionTokenStore.h"
#include "Support/FakeWebSignIn.h"

class AccountFixture : public SettingsFixture
{
protected:
    static inline const QString ana = QStringLiteral("ana@example.com");

    ~AccountFixture() override
    {
        view.reset();
        signIn.reset();
        model.reset();
        server.onRequest = nullptr;
        VirtualClock::settle();
    }

    // The model with the stored settings pointed at the fake service; signed in as `email`
    // when given.
    AppModel &makeAccount(std::optional<QString> email = std::nullopt)
    {
        view.reset();
        signIn.reset();
        model.reset();
        VirtualClock::settle();
        TesselSettings settings = stored;
        settings.serverURLOverride = server.url().toString();
        if (email) {
            tokens->token = server.signIn(*email);
            settings.accountEmail = email;
        }
        store(settings);
        AppServices s = services();
        s.account.reset();
        keychain->tokens = tokens;
        s.accountSession = AccountModel::SessionSetup {
            tokens, web, folder.filePath(QStringLiteral("data")), defaults, {}};
        model = std::make_unique<AppModel>(std::move(s));
        signIn = std::make_unique<ModelSignInWindow>(*model);
        return *model;
    }

    // Runs the event loop until `done` holds.
    static bool until(const std::function<bool()> &done) { return AsyncTesting::runUntil(done); }

    // Requests to `path` that carried a bearer token.
    static size_t withToken(const FakeParloServer &on, const QString &path = {})
    {
        size_t count = 0;
        for (const auto &request : on.received())
            if ((path.isEmpty() || request.path == path) && request.hasHeader("Authorization"))
                ++count;
        return count;
    }

    FakeParloServer server;
    TesselSettings stored;
    std::shared_ptr<FakeSessionTokenStore> tokens = std::make_shared<FakeSessionTokenStore>();
    std::shared_ptr<FakeWebSignIn> web = std::make_shared<FakeWebSignIn>(network);
    // The shell's owner of the sign-in window, for the model above.
    std::unique_ptr<ModelSignInWindow> signIn;
};
