#include "AppModel.h"

#include "Account/SyncedPreferences.h"
#include "Dictation/DictationController.h"
#include "LLM/ParloServer.h"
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
        const std::optional<QString> token = m_services.keychain->sessionToken();
        m_account->serverChanged(previous.serverURL(), token && !token->isEmpty());
    }

    // A sync turned on replaces the delayed one asked for just before.
    if (!m_account->applyingSync()
        && (previous.dictionaryWords != now.dictionaryWords || previous.snippets != now.snippets
            || SyncedPreferences::read(previous) != SyncedPreferences::read(now)))
        scheduleSync(3);
    if (!previous.syncAcrossMacs && now.syncAcrossMacs)
        scheduleSync(0);

    // The microphone follows (the bar and the hotkeys follow by themselves).
    if (m_services.preferMicrophone)
        m_services.preferMicrophone(now.microphoneUID);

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

void AppModel::scheduleSync(double seconds)
{
    if (!settings().syncAcrossMacs || m_account->needsSignIn())
        return;
    m_syncTask.cancel();
    QPointer<AppModel> self(this);
    m_syncTask.start([self, seconds, clock = clock()](CancelToken token) {
        return syncAfter(self, seconds, clock, token);
    });
}

QCoro::Task<> AppModel::syncAfter(QPointer<AppModel> self, double seconds,
                                  std::shared_ptr<Clock> clock, CancelToken token)
{
    if (seconds > 0) {
        try {
            co_await Async::sleep(seconds, token, clock);
        } catch (const Cancelled &) {
            co_return; // replaced by a newer request
        }
    }
    if (token.isCancelled() || !self)
        co_return;
    co_await self->m_account->syncNow();
}

void AppModel::syncPrivacyChoices()
{
    const std::optional<QString> token = m_services.keychain->sessionToken();
    if (!token || token->isEmpty())
        return;
    ParloServer server {settings().serverURL(), m_services.network, clock()};
    const std::optional<bool> doNotSell = !settings().allowDataSale;
    const std::optional<bool> adult = settings().eighteenOrOlder;
    Async::detach(pushPrivacy(std::move(server), *token, doNotSell, adult));
}
