#pragma once

// The dictation controller's host in the application: typing and the microphone as the
// permissions say, a password field as the desktop's focused field says, sign-in as the account
// says, the recogniser as the speech-model holder says, and a key test while setup's key page is
// shown. The application model builds one and hands it to the controller. A part that has gone
// answers as if it were not there: no sign-in needed, speech ready. Main thread only.

#include "Interfaces/DictationHost.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class AccountModel;
class Permissions;
class SpeechModelHolder;

class ModelDictationHost : public DictationHost
{
public:
    // `permissions` may be null (nothing allowed to type, no microphone refused);
    // `passwordFieldFocused` may be empty (no password field ever).
    ModelDictationHost(std::shared_ptr<Permissions> permissions, AccountModel &account,
                       SpeechModelHolder &speech, std::function<bool()> passwordFieldFocused);

    bool canType() override;
    bool passwordFieldFocused() override;
    bool microphoneDenied() override;
    bool signInNeeded() override;
    bool speechReady() override;
    bool testingKey() override;

    // Presses only test the talk key while `page` is visible, until it goes.
    void testKeyOn(QWidget *page) { m_keyPage = page; }

private:
    const std::shared_ptr<Permissions> m_permissions;
    const QPointer<AccountModel> m_account;
    const QPointer<SpeechModelHolder> m_speech;
    const std::function<bool()> m_passwordFieldFocused;
    QPointer<QWidget> m_keyPage;
};
