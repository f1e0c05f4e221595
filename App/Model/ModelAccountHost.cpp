/*
 * Passes the account side's calls on to the model's hooks, testing each hook first because calling
 * an empty std::function throws. Without its hook, a call does nothing or returns a default.
 */
#include "ModelAccountHost.h"

TesselSettings ModelAccountHost::settings() const
{
    return m_hooks.settings ? m_hooks.settings() : TesselSettings();
}

void ModelAccountHost::assignSettings(const TesselSettings &settings)
{
    // applyingSync is asked at each call, so `merged` is true only for settings assigned while a
    // merge is being written.
    if (m_hooks.assignSettings)
        m_hooks.assignSettings(settings, applyingSync && applyingSync());
}

bool ModelAccountHost::needsSignIn() const
{
    // Without a hook the answer is true: sign-in counts as needed until the model says otherwise.
    return !m_hooks.needsSignIn || m_hooks.needsSignIn();
}

void ModelAccountHost::makeFormatter()
{
    if (m_hooks.makeFormatter)
        m_hooks.makeFormatter();
}

void ModelAccountHost::closeSignInWindow()
{
    if (m_hooks.closeSignInWindow)
        m_hooks.closeSignInWindow();
}

void ModelAccountHost::flashOnBar(const QString &message, const QString &symbol)
{
    if (m_hooks.flashOnBar)
        m_hooks.flashOnBar(message, symbol);
}

void ModelAccountHost::sessionChanged(const AccountSession &session) const
{
    if (m_hooks.sessionChanged)
        m_hooks.sessionChanged(session);
}

void ModelAccountHost::syncingChanged(bool syncing) const
{
    if (m_hooks.syncingChanged)
        m_hooks.syncingChanged(syncing);
}
