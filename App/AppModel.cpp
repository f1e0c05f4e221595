#include "AppModel.h"

#include "Account/SampleUploader.h"
#include "Dictation/DictationController.h"
#include "Interfaces/HotkeyProvider.h"
#include "Model/AppServices.h"
#include "Model/ModelDictationHost.h"
#include "Model/PendingSaves.h"
#include "Model/Permissions.h"
#include "Model/SettingsHolder.h"
#include "Model/Updater.h"
#include "Speech/StandInTranscriber.h"
#include "Speech/WhisperTranscriber.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Store/PreviousInstall.h"
#include "Store/SettingsStore.h"

#include <QMetaMethod>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

AppModel::AppModel(AppServices services, QObject *parent)
    : QObject(parent), m_services(std::make_unique<AppServices>(std::move(services)))
{
    const auto &clock = m_services->clock;
    if (!m_services->keychain)
        m_services->keychain = Keychain::none();

    // Stores, updater, recorder, settings store, hotkey source.
    m_history = std::make_shared<HistoryStore>(m_services->dataDirectory);
    m_corrections = std::make_shared<CorrectionStore>(m_services->dataDirectory);
    m_updater = m_services->updater ? m_services->updater : std::make_shared<Updater>();
    m_recorder = m_services->recorder;
    m_settingsStore = std::make_shared<SettingsStore>(m_services->defaults);
    m_hotkeys = m_services->hotkeys;

    // The login item's status.
    m_loginItem = new LoginItemModel(m_services->loginItem, this);

    // The stored settings; no follower runs for them.
    m_settings = new SettingsHolder(loadSettings(), m_settingsStore, this);
    m_historyNotice = new HistoryNotice(this);
    // The account follows the settings first: a server change may assign them again (the
    // account e-mail), and the others then see the settings as that left them.
    m_account = new AccountModel(
        *m_settings, *m_corrections,
        {m_services->keychain, m_services->network, clock, m_services->browserSignIn}, this);

    // The permissions and the hotkey source; the account starts once they are first known.
    m_permissions
        = new PermissionsModel(m_services->permissions, m_hotkeys, *m_settings, clock, this);
    connect(m_permissions, &PermissionsModel::knownChanged, this, &AppModel::firstPermissionsKnown);

    // The sync schedule, and the formatter for the keychain as the services hold it now, which
    // gives the account its flags (the application's copy is filled by the read started below).
    m_syncSchedule = new SyncSchedule(*m_settings, *m_account, clock, this);
    m_formatterHolder = new FormatterHolder(*m_settings, *m_account, m_services->keychain,
                                            m_services->network, clock, this);
    followAccount();

    // The recogniser and the wrapper that lets the system recogniser stand in.
    m_speechModel = new SpeechModelHolder(*m_settings, m_services->speechModels, this);

    buildController();
    // The settings, the preferred microphone and the history's retention follow the holder.
    followSettings();

    buildPresenter();
    // The hooks, the account and the sign-in window.
    installHooks();
    if (m_services->account)
        m_account->setOperations(std::move(m_services->account));
    else if (m_services->accountSession)
        m_account->openSession(std::move(*m_services->accountSession));
    subscribe();
    m_formatterHolder->start();
}

TesselSettings AppModel::loadSettings()
{
    TesselSettings stored = m_settingsStore->load();
    // Settings lost or moved aside beside an earlier use's files: setup is not started over as
    // for a new user (it still opens at whatever permission is missing).
    if (!m_settingsStore->hasStoredSettings()
        && PreviousInstall::leftUserFiles(m_services->dataDirectory))
        stored.hasCompletedOnboarding = true;
    // A language no model knows would select nothing and wait for a model that never comes.
    if (!WhisperTranscriber::knowsLanguage(stored.language)) {
        m_unknownLanguage = stored.language;
        stored.language = QStringLiteral("auto");
    }
    return stored;
}

void AppModel::buildController()
{
    const auto &clock = m_services->clock;
    // What the controller asks before it listens or types.
    m_dictationHost = std::make_shared<ModelDictationHost>(
        m_services->permissions, *m_account, *m_speechModel, m_services->passwordFieldFocused);

    // The controller, with every collaborator it works with.
    DictationController::Collaborators collaborators;
    collaborators.recorder = m_recorder;
    collaborators.transcriber = m_speechModel->speech();
    collaborators.formatter = m_formatterHolder->formatter();
    collaborators.inserter = m_services->inserter;
    collaborators.frontmostApp = m_services->frontmostApp;
    collaborators.history = m_history;
    collaborators.corrections = m_corrections;
    collaborators.host = m_dictationHost;
    collaborators.speaker = m_services->speaker;
    collaborators.muter = m_services->muter;
    collaborators.samples = m_account->samples();
    collaborators.editWatcher = m_services->editWatcher;
    m_controller = new DictationController(settings(), std::move(collaborators), clock, {}, this);

    // A recogniser or formatter built again is the one the controller uses.
    connect(m_speechModel, &SpeechModelHolder::replaced, this,
            [this] { m_controller->setTranscriber(m_speechModel->speech()); });
    connect(m_formatterHolder, &FormatterHolder::replaced, this,
            [this] { m_controller->setFormatter(m_formatterHolder->formatter()); });
}

void AppModel::buildPresenter()
{
    const auto &clock = m_services->clock;
    // The edit learner and the presenter with its panels.
    m_learner = new EditLearner(*m_controller, *m_settings, clock, m_corrections,
                                m_account->samples(), m_services->editWatcher, this);
    m_presenter = new Presenter(*m_controller, *m_settings, *m_speechModel, *m_account,
                                *m_permissions, *m_services, *m_learner, this);
    connect(m_presenter, &Presenter::setupWanted, this, [this] {
        if (isSignalConnected(QMetaMethod::fromSignal(&AppModel::setupAsked)))
            emit setupAsked();
        else
            m_permissions->openAccessibilitySettings();
    });
    connect(m_presenter, &Presenter::accessibilitySettingsWanted, m_permissions,
            &PermissionsModel::openAccessibilitySettings);
    connect(m_learner, &EditLearner::flash, m_presenter, &Presenter::flashOnBar);
    connect(m_account, &AccountModel::flash, m_presenter, &Presenter::flashOnBar);
    connect(m_formatterHolder, &FormatterHolder::flash, m_presenter, &Presenter::flashOnBar);
}

AppModel::~AppModel()
{
    // The controller's hooks hold this object weakly, but its tasks may still call the
    // collaborators: stop them before the members go.
    m_account->setOperations(nullptr); // the account session holds the account as its host
    m_startRetention.waitForFinished(); // it writes in the data folder, which may go with this
    delete m_syncSchedule; // its waiting sync and timer end before the parts it reads
    m_syncSchedule = nullptr;
    if (m_hotkeys) {
        m_hotkeys->onEvent = nullptr;
        m_hotkeys->onWrongSide = nullptr;
    }
}

void AppModel::showSignIn()
{
    emit signInWindowWanted();
}

const std::shared_ptr<Clock> &AppModel::clock() const
{
    return m_services->clock;
}

void AppModel::installHooks()
{
    DictationController &controller = *m_controller;

    // Away from the main thread: a history written by something else can be far longer than the
    // store keeps, and the first window does not wait for its cut.
    m_history->setRetention(settings().historyRetention);
    m_startRetention = QtConcurrent::run(
        &PendingSaves::storesWorker(),
        [history = m_history, now = m_services->clock->date()] { history->applyRetention(now); });
    connect(&controller, &DictationController::editLastWanted, m_presenter,
            &Presenter::openResultEditor);
    connect(&controller, &DictationController::signInWanted, this, [this] {
        if (settings().hasCompletedOnboarding)
            showSignIn();
    });
}

void AppModel::followAccount()
{
    connect(m_account, &AccountModel::signInWindowDone, this, &AppModel::signInWindowDone);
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
