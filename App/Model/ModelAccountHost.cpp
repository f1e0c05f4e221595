#include "ModelAccountHost.h"

#include "AppModel.h"
#include "Dictation/DictationController.h"

TesselSettings ModelAccountHost::settings() const
{
    return m_model.settings();
}

void ModelAccountHost::assignSettings(const TesselSettings &settings)
{
    // The change handler must not schedule a sync for a state the sync itself writes.
    const bool wasApplying = m_model.applyingSync;
    m_model.applyingSync = wasApplying || (applyingSync && applyingSync());
    m_model.setSettings(settings);
    m_model.applyingSync = wasApplying;
}

bool ModelAccountHost::needsSignIn() const
{
    return m_model.needsSignIn();
}

void ModelAccountHost::makeFormatter()
{
    m_model.controller().formatter = m_model.makeFormatter();
    // Signed in or out: another formatter is in use.
    m_model.refreshFormatting();
}

void ModelAccountHost::closeSignInWindow()
{
    if (m_model.closeSignInWindow)
        m_model.closeSignInWindow();
}

void ModelAccountHost::flashOnBar(const QString &message, const QString &symbol)
{
    m_model.flashOnBar(message, symbol);
}
