#include "AppModel.h"

#include "Account/SyncedPreferences.h"
#include "Dictation/DictationController.h"
#include "LLM/ParloServer.h"
#include "Model/AppServices.h"
#include "Store/HistoryStore.h"
#include "Store/SettingsStore.h"

#include <QPointer>

namespace {

// The server lives in this frame for the whole request.
QCoro::Task<> pushPrivacy(ParloServer server, QString token, std::optional<bool> doNotSell,
                          std::optional<bool> eighteenOrOlder)
{
    co_await server.setPrivacy(std::move(token), doNotSell, eighteenOrOlder);
}

} // namespace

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

    // The recogniser follows the settings by itself (SpeechModelHolder). The formatter and the
    // privacy choices.
    if (previous.formatterModel != now.formatterModel || previous.serverURL() != now.serverURL())
        m_formatterHolder->installFormatter();
    if (previous.allowDataSale != now.allowDataSale
        || previous.eighteenOrOlder != now.eighteenOrOlder)
        syncPrivacyChoices();

    // Sharing turned off, or the account signed out: nothing that waits may still go out.
    if ((previous.shareDictations && !now.shareDictations)
        || (previous.accountEmail && !now.accountEmail))
        discardWaitingSamples();
}

void AppModel::syncPrivacyChoices()
{
    const std::optional<QString> token = m_services->keychain->sessionToken();
    if (!token || token->isEmpty())
        return;
    ParloServer server {settings().serverURL(), m_services->network, clock()};
    const std::optional<bool> doNotSell = !settings().allowDataSale;
    const std::optional<bool> adult = settings().eighteenOrOlder;
    Async::detach(pushPrivacy(std::move(server), *token, doNotSell, adult));
}
