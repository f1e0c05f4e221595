#include "AppModel.h"

#include "Account/SyncedPreferences.h"
#include "Dictation/DictationController.h"
#include "Model/AppServices.h"
#include "Store/HistoryStore.h"
#include "Store/SettingsStore.h"

#include <QPointer>

void AppModel::settingsDidChange(const TesselSettings &previous)
{
    const TesselSettings &now = settings();

    // Stored, and the controller works with the new settings.
    m_settingsStore->save(now);
    m_controller->settings = now;

    // A session token issued by the old server is forgotten, and the sign-in methods are asked
    // again. Forgetting assigns the settings again (the account e-mail); `now` follows.
    if (previous.serverURL() != now.serverURL()) {
        const std::optional<QString> token = m_services->keychain->sessionToken();
        m_account->serverChanged(previous.serverURL(), token && !token->isEmpty());
    }

    // An edit keeps its own time for the sync that carries it, however late that is. A sync
    // turned on replaces the delayed one asked for just before.
    if (!m_account->applyingSync()
        && (previous.dictionaryWords != now.dictionaryWords || previous.snippets != now.snippets
            || SyncedPreferences::read(previous) != SyncedPreferences::read(now))) {
        m_account->noteLocalChanges();
        m_syncSchedule->after(3);
    }
    if (!previous.syncAcrossMacs && now.syncAcrossMacs)
        m_syncSchedule->after(0);

    // The microphone follows (the bar and the hotkeys follow by themselves).
    if (m_services->preferMicrophone)
        m_services->preferMicrophone(now.microphoneUID);

    // A shorter retention applies at once.
    if (previous.historyRetention != now.historyRetention) {
        m_history->setRetention(now.historyRetention);
        m_history->applyRetention(clock()->date());
    }

    // The recogniser follows the settings by itself (SpeechModelHolder), and so do the privacy
    // push and the shared samples (AccountModel). The formatter.
    if (previous.formatterModel != now.formatterModel || previous.serverURL() != now.serverURL())
        m_formatterHolder->installFormatter();
}
