#include "AppModel.h"

#include "Account/AccountSession.h"
#include "Account/SampleUploader.h"
#include "Dictation/DictationController.h"
#include "Formatting/FormatterPrompt.h"
#include "Formatting/LLMFormatter.h"
#include "Interfaces/HotkeyProvider.h"
#include "LLM/GeminiClient.h"
#include "LLM/ParloServerClient.h"
#include "Model/LoginItem.h"
#include "Model/ModelDictationHost.h"
#include "Model/Permissions.h"
#include "Model/RepeatingTimer.h"
#include "Model/SettingsHolder.h"
#include "Model/Updater.h"
#include "Speech/StandInTranscriber.h"
#include "Speech/WhisperTranscriber.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Store/PreviousInstall.h"
#include "Store/SettingsStore.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaMethod>
#include <QPointer>

namespace {

std::shared_ptr<Formatter> formatterFor(std::shared_ptr<LLMClient> client, const QString &model)
{
    return std::make_shared<LLMFormatter>(std::move(client),
                                          std::make_shared<KaTeXValidator>(KaTeXEngine::shared()),
                                          model, FormatterPrompt::shared());
}

std::shared_ptr<GeminiClient> geminiClient(const QString &key,
                                           std::shared_ptr<QNetworkAccessManager> network,
                                           std::shared_ptr<Clock> clock)
{
    return std::make_shared<GeminiClient>(key, std::move(network), 7, nullptr,
                                          GeminiClient::Sleep {}, std::move(clock));
}

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

AppModel::AppModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    const auto &clock = m_services.clock;

    // The account flags from the keychain as the services hold it now (the application's copy
    // is filled by the read started below): the stored key is only asked without a token. A
    // keychain that does not answer is read again when it does.
    watchKeyring();
    const bool signedIn = nonEmpty(m_services.sessionToken());
    m_hasAPIKey = signedIn || nonEmpty(m_services.storedAPIKey(true));
    const bool keyringSilent = m_services.keyringAnswering && !m_services.keyringAnswering();

    // Stores, updater, recorder, settings store, hotkey source.
    m_history = std::make_shared<HistoryStore>(m_services.dataDirectory);
    m_corrections = std::make_shared<CorrectionStore>(m_services.dataDirectory);
    m_updater = m_services.updater ? m_services.updater : std::make_shared<Updater>();
    m_recorder = m_services.recorder;
    m_settingsStore = std::make_unique<SettingsStore>(m_services.defaults);
    m_hotkeys = m_services.hotkeys;

    // The login item's status.
    m_opensAtLogin = m_services.loginItem && m_services.loginItem->isEnabled();

    // The stored settings; the change handler does not run for them.
    TesselSettings stored = m_settingsStore->load();
    // Settings lost or moved aside beside an earlier use's files: setup is not started over as
    // for a new user (it still opens at whatever permission is missing).
    if (!m_settingsStore->hasStoredSettings()
        && PreviousInstall::leftUserFiles(m_services.dataDirectory))
        stored.hasCompletedOnboarding = true;
    // A language no model knows would select nothing and wait for a model that never comes.
    if (!WhisperTranscriber::knowsLanguage(stored.language)) {
        m_unknownLanguage = stored.language;
        stored.language = QStringLiteral("auto");
    }
    m_settings = new SettingsHolder(std::move(stored), this);
    m_historyNotice = new HistoryNotice(this);
    connect(m_settings, &SettingsHolder::followUp, this, &AppModel::settingsDidChange);

    // The account, with the flags read above.
    m_account = new AccountModel(*m_settings, *m_corrections, m_services.browserSignIn, this);
    m_account->setSignedIn(signedIn);
    if (keyringSilent) {
        m_keyringSilentAtStart = true;
        m_account->setAccountError(keyringNotAnsweringMessage());
    }
    followAccount();

    // The recogniser and the wrapper that lets the system recogniser stand in.
    m_speechModel
        = new SpeechModelHolder(*m_settings, m_services.speechModel,
                                m_services.speechModelDownloaded, m_services.prepareStandIn, this);

    // The controller, on a placeholder formatter until makeFormatter runs.
    const auto placeholder
        = formatterFor(geminiClient({}, m_services.network, clock), settings().formatterModel);
    m_controller = new DictationController(settings(), m_recorder, m_speechModel->speech(),
                                           placeholder, m_services.inserter,
                                           m_services.frontmostApp, m_history, clock, this);

    // A recogniser built again for changed settings is the one the controller uses.
    connect(m_speechModel, &SpeechModelHolder::replaced, this,
            [this] { m_controller->transcriber = m_speechModel->speech(); });

    // The real formatter, the learned corrections and the preferred microphone.
    m_controller->formatter = makeFormatter();
    m_controller->corrections = m_corrections;
    if (m_services.preferMicrophone)
        m_services.preferMicrophone(settings().microphoneUID);

    // The sample uploader, the presenter with its panels, the hooks, the account and the
    // sign-in window.
    makeSampleUploader();
    m_controller->samples = m_sampleUploader;
    m_presenter = new Presenter(*m_controller, *m_settings, *m_speechModel, *m_account, m_services,
                                m_corrections, m_sampleUploader, this);
    m_presenter->setAccess(m_accessibilityGranted, m_hotkeysActive);
    connect(m_presenter, &Presenter::setupWanted, this, [this] {
        if (isSignalConnected(QMetaMethod::fromSignal(&AppModel::setupAsked)))
            emit setupAsked();
        else
            openAccessibilitySettings();
    });
    connect(m_presenter, &Presenter::accessibilitySettingsWanted, this,
            &AppModel::openAccessibilitySettings);
    connect(m_account, &AccountModel::flash, m_presenter, &Presenter::flashOnBar);
    installHooks();
    if (!m_services.account && m_services.makeAccount)
        m_services.account = m_services.makeAccount(*m_account);
    m_account->setOperations(std::move(m_services.account));
    subscribe();
    readKeychain(true);
}

AppModel::~AppModel()
{
    // The controller's hooks hold this object weakly, but its tasks may still call the
    // collaborators: stop them before the members go.
    if (m_services.whenKeyringAnswers)
        m_services.whenKeyringAnswers(nullptr);
    m_permissionWatch.reset();
    m_account->setOperations(nullptr); // the account session holds the account as its host
    m_syncTimer.reset();
    if (m_hotkeys) {
        m_hotkeys->onEvent = nullptr;
        m_hotkeys->onWrongSide = nullptr;
    }
}

std::shared_ptr<Formatter> AppModel::makeFormatter()
{
    const std::optional<QString> token = m_services.sessionToken();
    std::shared_ptr<LLMClient> client;
    if (nonEmpty(token)) {
        m_account->setSignedIn(true);
        setHasAPIKey(true);
        ParloServer server {settings().serverURL(), m_services.network, m_services.clock};
        client = std::make_shared<ParloServerClient>(std::move(server), *token, m_services.clock);
    } else {
        m_account->setSignedIn(false);
        const std::optional<QString> key = m_services.resolveAPIKey(true, QDir::currentPath());
        setHasAPIKey(nonEmpty(key));
        client = geminiClient(key.value_or(QString()), m_services.network, m_services.clock);
    }
    return formatterFor(std::move(client), settings().formatterModel);
}

namespace {

// The keychain calls of the settings run here, one at a time: an unlock prompt is never shown
// twice.
QThreadPool &keychainCalls()
{
    return Async::pool(QStringLiteral("keychain"), 1);
}

} // namespace

QCoro::Task<bool> AppModel::keychainHoldsAPIKey() const
{
    const std::function<std::optional<QString>(bool)> read = m_services.storedAPIKey;
    if (!read)
        co_return false;
    const auto lookup = [read] { return nonEmpty(read(true)); };
    co_return co_await Async::run(keychainCalls(), lookup);
}

QCoro::Task<bool> AppModel::saveAPIKey(const QString &key)
{
    const std::function<bool(const QString &)> save = m_services.saveAPIKey;
    bool stored = false;
    if (save) {
        const QPointer<AppModel> self(this);
        const auto write = [save, key] { return save(key); };
        stored = co_await Async::run(keychainCalls(), write);
        if (!self)
            co_return stored;
    }
    // A refused save may still have removed the old key: the formatter follows the keychain.
    installFormatter();
    co_return stored;
}

void AppModel::makeSampleUploader()
{
    QPointer<AppModel> self(this);
    auto shouldSend = [self] {
        return self && self->settings().shareDictations
            && nonEmpty(self->m_services.sessionToken());
    };
    auto session = [self]() -> std::optional<SampleUploader::Session> {
        if (!self)
            return std::nullopt;
        const std::optional<QString> token = self->m_services.sessionToken();
        const std::optional<QString> &account = self->settings().accountEmail;
        if (!nonEmpty(token) || !nonEmpty(account))
            return std::nullopt;
        return SampleUploader::Session {*token, *account};
    };
    // The server lives in this frame for the whole request; a model that has gone counts the
    // batch as sent.
    auto send = [self](QString token, std::vector<DictationSample> batch) -> QCoro::Task<> {
        if (!self)
            co_return;
        const ParloServer server {self->settings().serverURL(), self->m_services.network,
                                  self->m_services.clock};
        co_await server.sendSamples(std::move(token), std::move(batch));
    };
    m_sampleUploader = SampleUploader::create(std::move(shouldSend), std::move(session),
                                              std::move(send), m_services.clock);
}

void AppModel::discardWaitingSamples()
{
    if (const auto uploader = std::dynamic_pointer_cast<SampleUploader>(m_sampleUploader))
        uploader->discardWaiting();
}

void AppModel::showSignIn()
{
    if (openSignInWindow)
        openSignInWindow();
}

void AppModel::installHooks()
{
    DictationController &controller = *m_controller;
    QPointer<AppModel> self(this);

    m_dictationHost = std::make_shared<ModelDictationHost>(
        m_services.permissions, *m_account, *m_speechModel, m_services.passwordFieldFocused);
    controller.host = m_dictationHost;
    controller.speaker = m_services.speaker;
    controller.muter = m_services.muter;
    m_history->setRetention(settings().historyRetention);
    m_history->applyRetention(m_services.clock->date());
    connect(&controller, &DictationController::editLastWanted, m_presenter,
            &Presenter::openResultEditor);
    connect(&controller, &DictationController::signInWanted, this, [this] {
        if (settings().hasCompletedOnboarding)
            showSignIn();
    });

    controller.editWatcher = m_services.editWatcher;
    if (m_services.editWatcher)
        m_services.editWatcher->setOnLost([self] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self)
                        self->m_presenter->editLost();
                },
                Qt::QueuedConnection);
        });
    if (m_services.watchEdits) {
        // The watcher reports on its own thread; the report reaches the presenter only from
        // the main thread, through an event queued on this object.
        m_services.watchEdits([self](const QString &original, const QString &now) {
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, original, now] {
                    if (self)
                        self->m_presenter->learnFromEditInPlace(original, now);
                },
                Qt::QueuedConnection);
        });
    }
    connect(&controller, &DictationController::editedInPlace, m_presenter,
            &Presenter::learnFromEditInPlace);
}

void AppModel::followAccount()
{
    // Signed in or out: another formatter is in use.
    connect(m_account, &AccountModel::formatterStale, this, &AppModel::installFormatter);
    connect(m_account, &AccountModel::signInWindowDone, this, [this] {
        if (closeSignInWindow)
            closeSignInWindow();
    });
    connect(m_account, &AccountModel::signedInChanged, this, &AppModel::forgetSamplesWhenSignedOut);
}

void AppModel::forgetSamplesWhenSignedOut()
{
    if (!m_account->signedIn())
        discardWaitingSamples();
}

void AppModel::subscribe()
{
    QPointer<AppModel> self(this);

    // The hotkey source.
    if (m_hotkeys) {
        m_hotkeys->onEvent = [self](const HotkeyEvent &event) {
            if (self)
                self->m_controller->handle(event);
        };
        m_hotkeys->onWrongSide = [self](HotkeyKey key) {
            if (self)
                self->m_presenter->wrongSide(key);
        };
    }
}

// --- Observable setters ---

#define PARLO_SETTER(name, member, signal)                                                         \
    if (member == name)                                                                            \
        return;                                                                                    \
    member = std::move(name);                                                                      \
    emit signal();

void AppModel::setMicrophoneGranted(bool granted)
{
    PARLO_SETTER(granted, m_microphoneGranted, microphoneGrantedChanged)
}
void AppModel::setAccessibilityGranted(bool granted)
{
    if (m_presenter)
        m_presenter->setAccess(granted, m_hotkeysActive);
    PARLO_SETTER(granted, m_accessibilityGranted, accessibilityGrantedChanged)
}
void AppModel::setHotkeysActive(bool active)
{
    if (m_presenter)
        m_presenter->setAccess(m_accessibilityGranted, active);
    PARLO_SETTER(active, m_hotkeysActive, hotkeysActiveChanged)
}
void AppModel::setHasAPIKey(bool has)
{
    PARLO_SETTER(has, m_hasAPIKey, hasAPIKeyChanged)
}
void AppModel::setLoginItemStatus(bool on)
{
    PARLO_SETTER(on, m_opensAtLogin, opensAtLoginChanged)
}
void AppModel::setLoginItemError(std::optional<QString> error)
{
    PARLO_SETTER(error, m_loginItemError, loginItemErrorChanged)
}

#undef PARLO_SETTER
