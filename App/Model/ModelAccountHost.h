#pragma once

// The application model as the account session and the sync run see it: what they read and
// call of it, and where their state is mirrored. It holds no model; the model fills in the hooks
// (each holds the model weakly) and keeps this as long as itself.

#include "Account/AccountHost.h"

#include <functional>

class AccountSession;
class CorrectionStore;
class QObject;

class ModelAccountHost : public AccountHost
{
public:
    struct Hooks
    {
        std::function<TesselSettings()> settings;
        // Assigns the settings; `merged`: the sync run writes a merged state, which schedules
        // no sync of its own.
        std::function<void(const TesselSettings &, bool merged)> assignSettings;
        std::function<bool()> needsSignIn;
        std::function<void()> makeFormatter;
        std::function<void()> closeSignInWindow;
        std::function<void(const QString &, const QString &)> flashOnBar;
        // The session's state changed; the sync run started or ended.
        std::function<void(const AccountSession &)> sessionChanged;
        std::function<void(bool)> syncingChanged;
    };

    // `context` ends the connections to the session and the sync run when it goes.
    ModelAccountHost(Hooks hooks, CorrectionStore &corrections, QObject &context)
        : m_hooks(std::move(hooks)), m_corrections(corrections), m_context(context)
    { }

    // Whether the sync run is writing a merged state; none: never.
    std::function<bool()> applyingSync;

    TesselSettings settings() const override;
    void assignSettings(const TesselSettings &settings) override;
    bool needsSignIn() const override;
    void makeFormatter() override;
    void closeSignInWindow() override;
    void flashOnBar(const QString &message, const QString &symbol) override;

    // The corrections the sync run merges.
    CorrectionStore &corrections() const { return m_corrections; }
    QObject &context() const { return m_context; }
    void sessionChanged(const AccountSession &session) const;
    void syncingChanged(bool syncing) const;

private:
    Hooks m_hooks;
    CorrectionStore &m_corrections;
    QObject &m_context;
};
