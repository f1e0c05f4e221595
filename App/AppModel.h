#pragma once

// The one application model of the process: it creates, owns and wires every long-lived part
// (stores, recorder, recognisers, formatter, inserter, frontmost-application provider, the
// dictation controller, edit watcher, floating panels and sample uploader), keeps permissions
// and the speech model current, reacts to every settings change and every controller state, and
// learns from the user's fixes. Windows and panels keep no state of their own: they read the
// properties below (each announces its changes) and call the operations. It owns no window:
// the shell opens the sign-in window through openSignInWindow. Main thread only.
//
// Its parts live in Model/: the settings holder (SettingsHolder) and the account model
// (AccountModel), the speech-model holder (SpeechModelHolder) and the presenter (Presenter); its
// value types too (ModelState, AppServices). The real adapters are built in one place,
// AppServices::real() (AppModelServices.cpp); tests hand in doubles.
//
// Its definitions are split by concern:
//   AppModel.cpp              construction, wiring, makeFormatter, the hooks and subscriptions
//   AppModelLaunch.cpp        launch, permissions, the speech model, the login item
//   AppModelSettings.cpp      the settings change handler, scheduled sync, privacy, bar reset
//   AppModelFormatting.cpp    whether dictations are formatted, and by what; the key handed on
//   AppModelServices.cpp      the application's real adapters (Services::real)

#include "LLM/ParloServer.h"
#include "Model/AccountModel.h"
#include "Model/AppServices.h"
#include "Model/HistoryNotice.h"
#include "Model/ModelState.h"
#include "Model/Presenter.h"
#include "Model/SettingsHolder.h"
#include "Model/SpeechModelHolder.h"
#include "Support/Async.h"
#include "TesselSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CorrectionStore;
class DictationController;
class Formatter;
class HistoryStore;
class HotkeyProvider;
class ModelDictationHost;
class Recorder;
class RepeatingTimer;
class SampleSink;
class SettingsStore;
class Updater;
struct PermissionFacts;

class AppModel : public QObject
{
    Q_OBJECT

public:
    // The value types of the model, by their former names.
    using ModelState = ::ModelState;
    using EditReport = AppServices::EditReport;
    using Services = AppServices;

    explicit AppModel(Services services, QObject *parent = nullptr);
    ~AppModel() override;

    // --- Observable properties ---
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(
        bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool hotkeysActive READ hotkeysActive NOTIFY hotkeysActiveChanged)
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey NOTIFY hasAPIKeyChanged)
    Q_PROPERTY(bool opensAtLogin READ opensAtLogin NOTIFY opensAtLoginChanged)
    Q_PROPERTY(
        std::optional<QString> loginItemError READ loginItemError NOTIFY loginItemErrorChanged)

    // The settings and their changes live in the settings holder; these two are shorthands.
    SettingsHolder &settingsHolder() const { return *m_settings; }
    // The account: its state, its operations, the session's host.
    AccountModel &account() const { return *m_account; }
    // The speech model: its state, the recogniser and the wrapper the controller uses.
    SpeechModelHolder &speechModel() const { return *m_speechModel; }
    // The bar, the cards, their messages and learning from an edited result.
    Presenter &presenter() const { return *m_presenter; }
    // Where the views of the history hear that one of them cleared it.
    HistoryNotice &historyNotice() const { return *m_historyNotice; }
    const TesselSettings &settings() const { return m_settings->settings(); }
    void setSettings(TesselSettings settings) { m_settings->set(std::move(settings)); }
    bool microphoneGranted() const { return m_microphoneGranted; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool hotkeysActive() const { return m_hotkeysActive; }
    bool hasAPIKey() const { return m_hasAPIKey; }
    bool opensAtLogin() const { return m_opensAtLogin; }
    const std::optional<QString> &loginItemError() const { return m_loginItemError; }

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
    const std::shared_ptr<Clock> &clock() const { return m_services.clock; }
    // The batched uploader of shared samples (a SampleUploader).
    const std::shared_ptr<SampleSink> &sampleUploader() const { return m_sampleUploader; }

    // Started by the log-in item: no window opens by itself, the sign-in window included.
    bool launchedAtLogin = false;
    // Open and close the sign-in window; set by the window's owner in the shell. Without them
    // the model asks for no window.
    std::function<void()> openSignInWindow;
    std::function<void()> closeSignInWindow;

    // --- Construction and wiring ---
    // A formatter for the current account state; keeps hasAPIKey and signedIn current.
    std::shared_ptr<Formatter> makeFormatter();
    // Whether the keychain holds a Gemini key (interaction allowed); read on a worker thread.
    QCoro::Task<bool> keychainHoldsAPIKey() const;
    // Stores the Gemini key (trimmed; a blank text removes it) on a worker thread, since the
    // keychain may first ask the user to unlock it, then hands the controller a formatter
    // rebuilt for what the keychain now holds. False when the keychain refused.
    QCoro::Task<bool> saveAPIKey(const QString &key);
    // Between two permission checks by the clock: without the desktop's change notices, and
    // with them (a safety net for what they miss).
    static constexpr double permissionCheckSeconds = 2;
    static constexpr double noticedPermissionCheckSeconds = 60;
    // What the model says while the keychain does not answer.
    static QString keyringNotAnsweringMessage();
    // What the model says at start when the stored language is one no model knows.
    static QString unknownLanguageMessage(const QString &code);
    void showSignIn();

    // --- Formatting: whether dictations are formatted, and by what ---
    enum class Formatting { unknown, on, off };
    Formatting formatting() const { return m_formatting; }
    // What formats dictations, in words ("Gemini, through the Parlo service"), or, when nothing
    // does, the sentence that says how to turn it on.
    const QString &formatterInUse() const { return m_formatterInUse; }
    // What formats is a model server named in the service's file (the Gemini model choice does
    // not apply).
    bool formatterIsModelServer() const { return m_formatterIsModelServer; }
    // The built-in service's configuration file, as the user would type its path ("~/…").
    static QString serviceConfigFile();
    // The sentence that says how to get math formatted, naming that file.
    static QString howToTurnOnFormatting();
    // Asks again: the service's health when signed in, the keychain's key otherwise.
    void refreshFormatting();
    // After the account, the key, the keyring or the server changed: a new formatter, the key
    // handed to the built-in service, and what formats asked again.
    void installFormatter();
    // The Gemini key the formatter uses without an account (keychain, then the other sources).
    std::optional<QString> geminiKey() const;
    // Set by the application: hands a changed key to the built-in service it started.
    std::function<void(const std::optional<QString> &)> keyForService;

    // --- Launch, permissions and speech model ---
    void launch();
    // Reads both permissions away from the main thread and applies them when the answer is in;
    // nothing new starts while a check is still running.
    void refreshPermissions();
    // False until the first check has answered: what the first window is depends on it.
    bool permissionsKnown() const { return m_permissionsKnown; }
    // The permissions adapter reports the desktop's changes (after launch).
    bool hearsPermissionNotices() const { return m_permissionNotices; }
    void startHotkeys();
    void openAccessibilitySettings();
    void requestMicrophone();
    void setOpensAtLogin(bool on);

    // --- Settings changes ---
    // One account sync after `seconds`, replacing a sync that still waits.
    void scheduleSync(double seconds);
    void syncPrivacyChoices();

signals:
    void microphoneGrantedChanged();
    void accessibilityGrantedChanged();
    void hotkeysActiveChanged();
    void hasAPIKeyChanged();
    void opensAtLoginChanged();
    void loginItemErrorChanged();
    // Once, when the first permission check has answered.
    void permissionsKnownChanged();
    void formattingChanged();
    // Asks the application delegate to open the setup window, or the main window. Without a
    // receiver of setupAsked the model asks for Accessibility itself.
    void setupAsked();
    void homeAsked();

private:
    // Observable setters: assign and announce only on a change.
    void setMicrophoneGranted(bool granted);
    void setAccessibilityGranted(bool granted);
    void setHotkeysActive(bool active);
    void setHasAPIKey(bool has);
    void setLoginItemStatus(bool on);
    void setLoginItemError(std::optional<QString> error);
    // The keychain answers again: what was read as nothing is read again.
    void keyringAnswered();
    void watchKeyring();
    // Reads the keychain off the main thread (when the services can), then applies what it
    // holds: the formatter, the signed-in state, the sign-in window closed once signed in.
    void readKeychain(bool first);
    void keychainRead(bool first);

    void applyPermissions(const PermissionFacts &facts);
    void firstPermissionsKnown();

    // Construction steps.
    void installHooks();
    void subscribe();
    // The uploader of shared samples: consent, the session and the send read this model.
    void makeSampleUploader();
    // The account model's reports to the other parts.
    void followAccount();
    // Forgets the samples still waiting (sharing turned off, or signed out).
    void discardWaitingSamples();
    // The change handler of every settings assignment.
    void settingsDidChange(const TesselSettings &previous);
    // The background tasks of launch, the speech model and the scheduled sync.
    static QCoro::Task<> startAccount(QPointer<AppModel> self);
    // Samples recorded under an account never wait past its sign-out.
    void forgetSamplesWhenSignedOut();
    static QCoro::Task<> syncAfter(QPointer<AppModel> self, double seconds,
                                   std::shared_ptr<Clock> clock, CancelToken token);
    static QCoro::Task<> askFormatting(QPointer<AppModel> self, quint64 asked, ParloServer server);
    void setFormatting(Formatting formatting, QString inUse, bool modelServer = false);

    Services m_services;

    // Observable state, in declaration order.
    SettingsHolder *m_settings = nullptr; // child of this object
    bool m_microphoneGranted = false;
    bool m_accessibilityGranted = false;
    bool m_hotkeysActive = false;
    bool m_hasAPIKey = false;
    bool m_keyringSilentAtStart = false;
    bool m_permissionNotices = false;
    // The stored language code no model knows, replaced by detection at start.
    std::optional<QString> m_unknownLanguage;
    bool m_opensAtLogin = false;
    std::optional<QString> m_loginItemError;
    Formatting m_formatting = Formatting::unknown;
    QString m_formatterInUse;
    bool m_formatterIsModelServer = false;
    quint64 m_formattingAsked = 0; // the newest question wins

    // Stored members, in declaration order.
    DictationController *m_controller = nullptr; // child of this object
    std::shared_ptr<ModelDictationHost> m_dictationHost;
    std::shared_ptr<HistoryStore> m_history;
    std::shared_ptr<CorrectionStore> m_corrections;
    std::shared_ptr<Updater> m_updater;
    std::shared_ptr<Recorder> m_recorder;
    std::unique_ptr<SettingsStore> m_settingsStore;
    std::shared_ptr<HotkeyProvider> m_hotkeys;
    SpeechModelHolder *m_speechModel = nullptr; // child of this object
    Presenter *m_presenter = nullptr; // child of this object
    std::shared_ptr<SampleSink> m_sampleUploader;
    AccountModel *m_account = nullptr; // child of this object
    HistoryNotice *m_historyNotice = nullptr; // child of this object
    std::unique_ptr<RepeatingTimer> m_permissionWatch;
    Job m_keychainRead; // the newest read of the keychain
    Job m_permissionCheck;
    bool m_permissionsKnown = false;
    Job m_syncTask;
    std::unique_ptr<RepeatingTimer> m_syncTimer;
};
