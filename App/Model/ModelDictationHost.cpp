/*
 * Answers the dictation controller's questions from the live state of other objects, storing no
 * answer, so each call can differ from the last. Every source is tested before use, as it may be
 * null, empty or destroyed.
 */
#include "Model/ModelDictationHost.h"

#include "Model/AccountModel.h"
#include "Model/Permissions.h"
#include "Model/SpeechModelHolder.h"

// The permissions are kept alive from here; the account and the speech holder are only watched,
// their QPointers turning null on destruction.
ModelDictationHost::ModelDictationHost(std::shared_ptr<Permissions> permissions,
                                       AccountModel &account, SpeechModelHolder &speech,
                                       std::function<bool()> passwordFieldFocused)
    : m_permissions(std::move(permissions)), m_account(&account), m_speech(&speech),
      m_passwordFieldFocused(std::move(passwordFieldFocused))
{ }

bool ModelDictationHost::canType()
{
    return m_permissions && m_permissions->accessibilityTrusted();
}

bool ModelDictationHost::passwordFieldFocused()
{
    return m_passwordFieldFocused && m_passwordFieldFocused();
}

bool ModelDictationHost::microphoneDenied()
{
    return m_permissions && m_permissions->microphoneDenied();
}

bool ModelDictationHost::signInNeeded()
{
    return m_account && m_account->needsSignIn();
}

bool ModelDictationHost::speechReady()
{
    return !m_speech || m_speech->speechReady();
}

bool ModelDictationHost::testingKey()
{
    // False before testKeyOn, after the page is destroyed, and while the page or a parent of it is
    // hidden.
    return m_keyPage && m_keyPage->isVisible();
}
