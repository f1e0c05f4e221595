#pragma once

// The application model as the account and sync flows see it: settings in memory, the
// signed-in state taken from the token store at each formatter rebuild, and a record of what
// the flows asked of the model. `onAssign` stands in for the model's change handler.

#include "Account/AccountHost.h"
#include "Store/SessionTokenStore.h"

#include <QList>
#include <QPair>
#include <functional>

class FakeAccountHost : public AccountHost
{
public:
    explicit FakeAccountHost(const SessionTokenStore &tokens);

    TesselSettings current;
    bool signedIn = false;
    int assignments = 0;
    int formatterBuilds = 0;
    int windowCloses = 0;
    QList<QPair<QString, QString>> flashes; // message, symbol
    // Runs after each assignment with the old and the new settings.
    std::function<void(const TesselSettings &, const TesselSettings &)> onAssign;

    TesselSettings settings() const override { return current; }
    void assignSettings(const TesselSettings &settings) override;
    bool needsSignIn() const override { return !signedIn || !current.accountEmail; }
    void makeFormatter() override;
    void closeSignInWindow() override { ++windowCloses; }
    void flashOnBar(const QString &message, const QString &symbol) override
    {
        flashes.append({message, symbol});
    }

private:
    const SessionTokenStore &m_tokens;
};
