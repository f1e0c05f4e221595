#pragma once

// The one application model of the process: it creates, owns and wires every long-lived part
// (stores, recorder, recognisers, formatter, inserter, frontmost-application provider, the
// dictation controller, edit watcher and floating panels) and connects the parts that cannot
// see the settings holder to it; each part follows the settings and the controller itself.
// Windows and panels keep no state of their own: they read the
// properties below (each announces its changes) and call the operations. It owns no window:
// the shell opens the sign-in window on signInWindowWanted. Main thread only.
//
// Its parts live in Model/: the settings holder (SettingsHolder) and the account (AccountModel:
// its session, the privacy push and the shared samples), the speech-model holder
// (SpeechModelHolder), the formatter holder (FormatterHolder), the presenter (Presenter), the
// edit learner (EditLearner), the permissions (PermissionsModel), the login item
// (LoginItemModel) and the sync schedule (SyncSchedule); its value types too (ModelState,
// AppServices). The real adapters are built in one place, AppServices::real()
// (AppModelServices.cpp); tests hand in doubles.
//
// Its definitions are split by concern:
//   AppModel.cpp              construction, wiring, the hooks and subscriptions
//   AppModelLaunch.cpp        launch, the account at start
//   AppModelSettings.cpp      the parts below the settings holder made to follow it
//   AppModelServices.cpp      the application's real adapters (AppServices::real)
//   AppModelCrash.cpp         what a run that ended unexpectedly left

#include "Model/AccountModel.h"
#include "Model/EditLearner.h"
#include "Model/FormatterHolder.h"
#include "Model/HistoryNotice.h"
#include "Model/LoginItemModel.h"
#include "Model/PermissionsModel.h"
#include "Model/Presenter.h"
#include "Model/SettingsHolder.h"
#include "Model/SpeechModelHolder.h"
#include "Model/SyncSchedule.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

class Clock;
class CorrectionStore;
class DictationController;
class HistoryStore;
class HotkeyProvider;
class ModelDictationHost;
class CrashJournal;
class PendingSaves;
class Recorder;
class SettingsStore;
class Updater;
struct AppServices;
struct TesselSettings;

class AppModel : public QObject
{
    Q_OBJECT

public:
    explicit AppModel(AppServices services, QObject *parent = nullptr);
    ~AppModel() override;

    // --- Observable properties ---

    // The settings and their changes live in the settings holder; these two are shorthands.
    SettingsHolder &settingsHolder() const { return *m_settings; }
    // The account: its state, its operations, the session's host.
    AccountModel &account() const { return *m_account; }
    // The speech model: its state, the recogniser and the wrapper the controller uses.
    SpeechModelHolder &speechModel() const { return *m_speechModel; }
    // What formats dictations, the Gemini key and the keychain's reads.
    FormatterHolder &formatterHolder() const { return *m_formatterHolder; }
    // The bar, the cards and their messages.
    Presenter &presenter() const { return *m_presenter; }
    // Learning from the user's fixes of a result.
    EditLearner &learner() const { return *m_learner; }
    // Where the views of the history hear that one of them cleared it.
    HistoryNotice &historyNotice() const { return *m_historyNotice; }
    // The microphone, Accessibility and the hotkey source: their checks and requests.
    PermissionsModel &permissions() const { return *m_permissions; }
    // Whether Parlo opens at login.
    LoginItemModel &loginItem() const { return *m_loginItem; }
    const TesselSettings &settings() const { return m_settings->settings(); }
    void setSettings(TesselSettings settings) { m_settings->set(std::move(settings)); }

    // --- Members other parts read ---
    DictationController &controller() const { return *m_controller; }
    // What the controller asks before it listens or types.
    ModelDictationHost &dictationHost() const { return *m_dictationHost; }
    const std::shared_ptr<HistoryStore> &history() const { return m_history; }
    const std::shared_ptr<CorrectionStore> &corrections() const { return m_corrections; }
    const Updater &updater() const { return *m_updater; }
    const std::shared_ptr<Recorder> &recorder() const { return m_recorder; }
    const SettingsStore &settingsStore() const { return *m_settingsStore; }
    const std::shared_ptr<HotkeyProvider> &hotkeys() const { return m_hotkeys; }
    const std::shared_ptr<Clock> &clock() const;

    // Started by the log-in item: no window opens by itself, the sign-in window included.
    bool launchedAtLogin = false;

    // --- Construction and wiring ---
    // What the model says at start when the stored language is one no model knows.
    static QString unknownLanguageMessage(const QString &code);
    // Asks the shell for the sign-in window (signInWindowWanted).
    void showSignIn();

    // --- Launch ---
    // The first window waits for the first permission check (permissions().known()).
    void launch();
    // Parlo is quitting: a dictation still under way gets `seconds` to be recognised, and is
    // then kept in the history (see DictationController::finishAtQuit); the next start says so
    // once (keptAtQuitMessage, or unrecognisedAtQuitMessage when its words were lost).
    void keepDictationAtQuit(double seconds);
    static QString keptAtQuitMessage();
    static QString unrecognisedAtQuitMessage();
    // The user-defaults keys that carry the kept dictation's id to the next start, and whether
    // quitting cut it off before its words were known.
    static inline const QString keptAtQuitKey = QStringLiteral("dictationKeptAtQuit");
    static inline const QString unrecognisedAtQuitKey
        = QStringLiteral("dictationUnrecognisedAtQuit");

signals:
    // Asks the application delegate to open the setup window, or the main window. Without a
    // receiver of setupAsked the model asks for Accessibility itself.
    void setupAsked();
    void homeAsked();
    // Asks the window's owner in the shell to open or close the sign-in window. Without a
    // receiver no window opens.
    void signInWindowWanted();
    void signInWindowDone();

private:
    // What a run that ended without quitting left: its dictation under way goes to the history,
    // and the start says so once; then this run is journaled (AppModelCrash.cpp).
    void keepWhatACrashLeft();
    // The account once the first permission check has answered.
    void firstPermissionsKnown();

    // Construction steps.
    // The stored settings, mended where they cannot stand (a lost file beside an earlier
    // install's, a language no model knows).
    TesselSettings loadSettings();
    // The controller with its collaborators, following the recogniser and formatter built again.
    void buildController();
    // The edit learner and the presenter, with the flashes they show.
    void buildPresenter();
    void installHooks();
    void subscribe();
    // The account model's reports to the other parts.
    void followAccount();
    // The controller, the preferred microphone and the history's retention follow the settings
    // holder (the model's other parts follow it by themselves).
    void followSettings();

    std::unique_ptr<AppServices> m_services;

    // Observable state, in declaration order.
    SettingsHolder *m_settings = nullptr; // child of this object
    // The stored language code no model knows, replaced by detection at start.
    std::optional<QString> m_unknownLanguage;

    // Stored members, in declaration order.
    DictationController *m_controller = nullptr; // child of this object
    std::shared_ptr<ModelDictationHost> m_dictationHost;
    std::shared_ptr<HistoryStore> m_history;
    std::shared_ptr<CorrectionStore> m_corrections;
    std::shared_ptr<Updater> m_updater;
    std::shared_ptr<Recorder> m_recorder;
    std::shared_ptr<SettingsStore> m_settingsStore;
    std::shared_ptr<HotkeyProvider> m_hotkeys;
    SpeechModelHolder *m_speechModel = nullptr; // child of this object
    FormatterHolder *m_formatterHolder = nullptr; // child of this object
    EditLearner *m_learner = nullptr; // child of this object
    Presenter *m_presenter = nullptr; // child of this object
    AccountModel *m_account = nullptr; // child of this object
    HistoryNotice *m_historyNotice = nullptr; // child of this object
    PermissionsModel *m_permissions = nullptr; // child of this object
    LoginItemModel *m_loginItem = nullptr; // child of this object
    SyncSchedule *m_syncSchedule = nullptr; // child of this object
    PendingSaves *m_pendingSaves = nullptr; // child of this object, made at launch
    CrashJournal *m_crashJournal = nullptr; // child of this object, made at launch
    QFuture<void> m_startRetention; // the history's retention at start, on a worker thread
};
