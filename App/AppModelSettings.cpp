#include "AppModel.h"

#include "Account/SyncedPreferences.h"
#include "Dictation/DictationController.h"
#include "Model/SpeechModelChoice.h"
#include "Panels/PillController.h"
#include "Speech/StandInTranscriber.h"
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

// Scheme, host and port: where a token may go once it went there.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

void AppModel::settingsDidChange(const TesselSettings &previous)
{
    const TesselSettings &now = settings();

    // Stored, and the controller works with the new settings.
    m_settingsStore->save(now);
    m_controller->settings = now;

    // The session token was issued by the old server: a service at another origin gets no token
    // until the user signs in there. Forgetting assigns the settings again (the account e-mail);
    // `now` follows.
    if (!sameOrigin(previous.serverURL(), now.serverURL()) && m_services.account
        && m_services.account->forgetSessionForNewServer) {
        const std::optional<QString> token = m_services.sessionToken();
        if (token && !token->isEmpty())
            m_services.account->forgetSessionForNewServer();
    }

    // The sign-in methods shown came from the old address.
    if (previous.serverURL() != now.serverURL() && m_services.account
        && m_services.account->serverMoved)
        Async::detach(m_services.account->serverMoved());

    // A sync turned on replaces the delayed one asked for just before.
    if (!applyingSync
        && (previous.dictionaryWords != now.dictionaryWords || previous.snippets != now.snippets
            || SyncedPreferences::read(previous) != SyncedPreferences::read(now)))
        scheduleSync(3);
    if (!previous.syncAcrossMacs && now.syncAcrossMacs)
        scheduleSync(0);

    // The hotkeys, the bar and the microphone follow.
    if (previous.hotkeys() != now.hotkeys())
        startHotkeys();
    if (previous.showTesselBar != now.showTesselBar)
        showBar(now.showTesselBar);
    if (m_services.preferMicrophone)
        m_services.preferMicrophone(now.microphoneUID);

    // A shorter retention applies at once.
    if (previous.historyRetention != now.historyRetention) {
        m_history->setRetention(now.historyRetention);
        m_history->applyRetention(clock()->date());
    }

    // The recogniser's language and vocabulary prompt.
    if (previous.language != now.language) {
        m_transcriber->setLanguage(now.language);
        if (now.language != QLatin1String("en")) {
            m_speech->setStandIn(nullptr);
            setStandInActive(false);
        }
    }
    if (previous.dictionaryWords != now.dictionaryWords
        || previous.vocabularyBiasing != now.vocabularyBiasing)
        m_transcriber->setVocabularyPrompt(vocabularyPrompt());

    // The formatter, the privacy choices and the speech model.
    if (previous.formatterModel != now.formatterModel || previous.serverURL() != now.serverURL())
        installFormatter();
    if (previous.allowDataSale != now.allowDataSale
        || previous.eighteenOrOlder != now.eighteenOrOlder)
        syncPrivacyChoices();
    // A new variant, or a language that needs the other file of the variant (English-only or
    // multilingual): the recogniser is built again for that file.
    if (previous.whisperModel != now.whisperModel
        || SpeechModelChoice::fileInUse(previous) != SpeechModelChoice::fileInUse(now))
        reloadTranscriber();

    // Sharing turned off, or the account signed out: nothing that waits may still go out.
    if ((previous.shareDictations && !now.shareDictations)
        || (previous.accountEmail && !now.accountEmail))
        discardWaitingSamples();
}

void AppModel::scheduleSync(double seconds)
{
    if (!settings().syncAcrossMacs || needsSignIn())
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
    co_await self->syncNow();
}

void AppModel::syncPrivacyChoices()
{
    const std::optional<QString> token = m_services.sessionToken();
    if (!token || token->isEmpty())
        return;
    ParloServer server {settings().serverURL(), m_services.network, clock()};
    const std::optional<bool> doNotSell = !settings().allowDataSale;
    const std::optional<bool> adult = settings().eighteenOrOlder;
    Async::detach(pushPrivacy(std::move(server), *token, doNotSell, adult));
}

void AppModel::resetBarPosition()
{
    TesselSettings changed = settings();
    changed.barPlacement = std::nullopt;
    setSettings(std::move(changed));
    if (m_pill)
        m_pill->place(true);
}
