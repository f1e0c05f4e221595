#pragma once

// The one application model of the process: it creates, owns and wires every long-lived part
// (stores, recorder, recognisers, formatter, inserter, frontmost-application provider, the
// dictation controller, edit watcher, floating panels and sample uploader), keeps permissions
// and the speech model current, reacts to every settings change and every controller state, and
// learns from the user's fixes. Windows and panels keep no state of their own: they read the
// properties below (each announces its changes) and call the operations. Main thread only.
//
// The real adapters are built in one place, Services::real(); tests hand in doubles.
//
// Its definitions are split by concern:
//   AppModel.cpp              construction, wiring, makeFormatter, the hooks and subscriptions
//   AppModelLaunch.cpp        launch, permissions, the speech model, the login item
//   AppModelSettings.cpp      the settings change handler, scheduled sync, privacy, bar reset
//   AppModelAccount.cpp       the account operations (passed to the account session)
//   AppModelPresentation.cpp  controller state to bar and card, learning from an edited result
//   AppModelFormatting.cpp    whether dictations are formatted, and by what; the key handed on
//   AppModelServices.cpp      the application's real adapters (Services::real)

#include "Dictation/DictationState.h"
#include "DictationRecord.h"
#include "HotkeyKey.h"
#include "Interfaces/EditWatcher.h"
#include "Interfaces/FrontmostAppProvider.h"
#include "Interfaces/HotkeyProvider.h"
#include "Interfaces/Recorder.h"
#include "Interfaces/SampleSink.h"
#include "Interfaces/SoundMuter.h"
#include "Interfaces/Speaker.h"
#include "Interfaces/TextInserter.h"
#include "LLM/ParloServer.h"
#include "Learning/EditLesson.h"
#include "Model/LoginItem.h"
#include "Model/Permissions.h"
#include "Model/RepeatingTimer.h"
#include "Model/SpeechModel.h"
#include "Model/Updater.h"
#include "Support/Async.h"
#include "TesselSettings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class BrowserWebSignIn;
class CorrectionStore;
class DictationController;
class Formatter;
class ModelAccountHost;
class HistoryStore;
class HUDController;
class PanelMotion;
class PillController;
class QNetworkAccessManager;
class ResultBoxController;
class ResultEditorController;
class SettingsStore;
class SignInWindowController;
class StandInTranscriber;

class AppModel : public QObject
{
    Q_OBJECT

public:
    // State of the Whisper speech model. Equal when the same case with equal payloads.
    class ModelState
    {
    public:
        enum class Kind { downloading, failed, notLoaded, preparing, ready };

        ModelState() = default;
        static ModelState downloading(double progress) { return {Kind::downloading, progress}; }
        static ModelState failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
        static ModelState notLoaded() { return {Kind::notLoaded}; }
        static ModelState preparing() { return {Kind::preparing}; }
        static ModelState ready() { return {Kind::ready}; }

        Kind kind() const { return m_kind; }
        double progress() const { return m_progress; } // downloading only
        const QString &message() const { return m_message; } // failed only

        bool operator==(const ModelState &) const = default;

    private:
        ModelState(Kind kind, double progress = 0, QString message = {})
            : m_kind(kind), m_progress(progress), m_message(std::move(message))
        { }
        Kind m_kind = Kind::notLoaded;
        double m_progress = 0;
        QString m_message;
    };

    // The text as inserted, then the text the user left in its place.
    using EditReport = std::function<void(const QString &, const QString &)>;

    // What the account operations below pass to (the account session and its sync run in the
    // application); an empty one does nothing.
    struct AccountOperations
    {
        std::function<QCoro::Task<>()> refreshAccount;
        std::function<QCoro::Task<>()> loadSignInProviders;
        std::function<QCoro::Task<>()> syncNow;
        std::function<void()> markActiveToday;
        std::function<QCoro::Task<>(ParloServer::Provider)> signIn;
        std::function<QCoro::Task<std::optional<QString>>(QString)> sendSignInCode;
        std::function<QCoro::Task<>(QString, QString)> finishEmailSignIn;
        std::function<QCoro::Task<>(bool)> setEmailTips;
        std::function<QCoro::Task<>()> signOut;
        std::function<QCoro::Task<>()> deleteAccount;
        // Ends the session here and keeps the local data: the service's address moved to
        // another origin, which has never seen the token.
        std::function<void()> forgetSessionForNewServer;
        // The service's address changed: its sign-in methods are asked again.
        std::function<QCoro::Task<>()> serverMoved;
        // Keeps the parts the operations run on; released before the model's own members.
        std::shared_ptr<void> parts;
    };

    // Every collaborator the model builds on. real() makes the application's adapters.
    struct Services
    {
        std::shared_ptr<Clock> clock = Clock::real();
        // History and corrections live here (HistoryStore::defaultDirectory in the application).
        QString dataDirectory;
        // The user-defaults suite of the settings (SettingsStore::standardDefaults).
        std::shared_ptr<QSettings> defaults;

        std::shared_ptr<Recorder> recorder;
        // Tells the recorder which input to use; empty means the system's default.
        std::function<void(const QString &)> preferMicrophone;
        std::shared_ptr<HotkeyProvider> hotkeys;
        std::shared_ptr<TextInserter> inserter;
        std::shared_ptr<FrontmostAppProvider> frontmostApp;
        std::shared_ptr<Speaker> speaker;
        std::shared_ptr<SoundMuter> muter;
        std::shared_ptr<EditWatcher> editWatcher;
        // Gives the edit watcher the callback for a settled edit (reported on any thread).
        std::function<void(EditReport)> watchEdits;
        // Whether the focused field is a password field; asked before every recording.
        std::function<bool()> passwordFieldFocused;

        SpeechModelFactory speechModel;
        // Whether a variant's files are already on disk.
        std::function<bool(const QString &variant)> speechModelDownloaded;
        // The system recogniser for English, prepared; empty when there is none. Fails when
        // it cannot be prepared.
        std::function<QCoro::Task<std::shared_ptr<Transcriber>>()> prepareStandIn;

        std::shared_ptr<Permissions> permissions;
        std::shared_ptr<LoginItem> loginItem;
        std::shared_ptr<Updater> updater;

        // The keychain: the session token, the stored Gemini key (interaction allowed or not),
        // and the key from the keychain, the environment or a ".env" file from a folder up.
        std::function<std::optional<QString>()> sessionToken;
        std::function<std::optional<QString>(bool)> storedAPIKey;
        // Stores the Gemini key trimmed (a blank one removes the item); false when refused.
        std::function<bool(const QString &)> saveAPIKey;
        std::function<std::optional<QString>(bool, const QString &)> resolveAPIKey;
        // Whether the keychain answers (false while a call it did not answer is under way), and
        // the listener for its answering again (called on any thread; nothing clears it).
        // Why the settings file cannot be used, said at launch; none when it can.
        std::optional<QString> settingsProblem;
        std::function<bool()> keyringAnswering;
        std::function<void(std::function<void()>)> whenKeyringAnswers;
        // Carries every request to the Gemini API and the vendor service.
        std::shared_ptr<QNetworkAccessManager> network;
        // The browser sign-in that `makeAccount` hands the account session; the application
        // gives it the "parlo:" addresses of later launches. None in tests without a browser.
        std::shared_ptr<BrowserWebSignIn> browserSignIn;

        // Builds the floating panels (off in tests that need no windows).
        bool panels = true;
        std::optional<AccountOperations> account;
        // Builds `account` for the model once it stands, when `account` is not given.
        std::function<AccountOperations(AppModel &, ModelAccountHost &)> makeAccount;

        // --- Presentation ---
        // Speaks a short text to screen readers; none means Announcer::say.
        std::function<void(const QString &)> announce;

        static Services real();
    };

    explicit AppModel(Services services, QObject *parent = nullptr);
    ~AppModel() override;

    // --- Observable properties ---
    Q_PROPERTY(TesselSettings settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(ModelState modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(
        bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool hotkeysActive READ hotkeysActive NOTIFY hotkeysActiveChanged)
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey NOTIFY hasAPIKeyChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(std::optional<ParloServer::Status> accountStatus READ accountStatus WRITE
                   setAccountStatus NOTIFY accountStatusChanged)
    Q_PROPERTY(std::optional<QString> accountError READ accountError WRITE setAccountError NOTIFY
                   accountErrorChanged)
    Q_PROPERTY(bool standInActive READ standInActive NOTIFY standInActiveChanged)
    Q_PROPERTY(bool opensAtLogin READ opensAtLogin NOTIFY opensAtLoginChanged)
    Q_PROPERTY(
        std::optional<QString> loginItemError READ loginItemError NOTIFY loginItemErrorChanged)
    Q_PROPERTY(std::optional<ParloServer::Providers> signInProviders READ signInProviders WRITE
                   setSignInProviders NOTIFY signInProvidersChanged)
    Q_PROPERTY(bool signInUnreachable READ signInUnreachable WRITE setSignInUnreachable NOTIFY
                   signInUnreachableChanged)
    Q_PROPERTY(std::optional<QString> barMessage READ barMessage NOTIFY barMessageChanged)
    Q_PROPERTY(QString barSymbol READ barSymbol NOTIFY barSymbolChanged)
    Q_PROPERTY(std::optional<QString> wrongSideHint READ wrongSideHint NOTIFY wrongSideHintChanged)

    const TesselSettings &settings() const { return m_settings; }
    // Stores the value, announces it, then runs the change handler with the previous value.
    void setSettings(TesselSettings settings);
    const ModelState &modelState() const { return m_modelState; }
    bool microphoneGranted() const { return m_microphoneGranted; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool hotkeysActive() const { return m_hotkeysActive; }
    bool hasAPIKey() const { return m_hasAPIKey; }
    bool signedIn() const { return m_signedIn; }
    const std::optional<ParloServer::Status> &accountStatus() const { return m_accountStatus; }
    void setAccountStatus(std::optional<ParloServer::Status> status);
    const std::optional<QString> &accountError() const { return m_accountError; }
    void setAccountError(std::optional<QString> error);
    bool standInActive() const { return m_standInActive; }
    bool opensAtLogin() const { return m_opensAtLogin; }
    const std::optional<QString> &loginItemError() const { return m_loginItemError; }
    const std::optional<ParloServer::Providers> &signInProviders() const
    {
        return m_signInProviders;
    }
    void setSignInProviders(std::optional<ParloServer::Providers> providers);
    bool signInUnreachable() const { return m_signInUnreachable; }
    void setSignInUnreachable(bool unreachable);
    const std::optional<QString> &barMessage() const { return m_barMessage; }
    const QString &barSymbol() const { return m_barSymbol; }
    const std::optional<QString> &wrongSideHint() const { return m_wrongSideHint; }

    // --- Members other parts read ---
    DictationController &controller() const { return *m_controller; }
    const std::shared_ptr<HistoryStore> &history() const { return m_history; }
    const std::shared_ptr<CorrectionStore> &corrections() const { return m_corrections; }
    const Updater &updater() const { return *m_updater; }
    const std::shared_ptr<Recorder> &recorder() const { return m_recorder; }
    const SettingsStore &settingsStore() const { return *m_settingsStore; }
    const std::shared_ptr<HotkeyProvider> &hotkeys() const { return m_hotkeys; }
    const std::shared_ptr<SpeechModel> &transcriber() const { return m_transcriber; }
    const std::shared_ptr<StandInTranscriber> &speech() const { return m_speech; }
    const std::shared_ptr<Clock> &clock() const { return m_services.clock; }
    // The floating panels; each may be absent.
    HUDController *hud() const { return m_hud; }
    PillController *pill() const { return m_pill; }
    ResultBoxController *resultBox() const { return m_resultBox; }
    ResultEditorController *resultEditor() const { return m_resultEditor; }
    // The batched uploader of shared samples (a SampleUploader).
    const std::shared_ptr<SampleSink> &sampleUploader() const { return m_sampleUploader; }

    // The pointer is over the heads-up card (written by the card's view).
    bool hudHovering = false;
    // Sync flags of the account operations; `applyingSync` is read by the change handler.
    bool applyingSync = false;
    // Started by the log-in item: no window opens by itself, the sign-in window included.
    bool launchedAtLogin = false;
    bool syncing = false;
    // Set by the application delegate: open the setup window, open the main window.
    std::function<void()> showSetup;
    std::function<void()> showHome;
    // Open and close the sign-in window; by default they show and close the model's own
    // (signInWindow), made on first use. Tests may put their own in place.
    std::function<void()> openSignInWindow;
    std::function<void()> closeSignInWindow;
    // The sign-in window's controller; none until the window was first asked for.
    SignInWindowController *signInWindow() const { return m_signInWindow.get(); }
    // The browser sign-in of the services, if any.
    BrowserWebSignIn *browserSignIn() const { return m_services.browserSignIn.get(); }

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
    // Not signed in, or no account e-mail in the settings.
    bool needsSignIn() const;
    void showSignIn();

    // --- Formatting: whether dictations are formatted, and by what ---
    enum class Formatting { unknown, on, off };
    Formatting formatting() const { return m_formatting; }
    // What formats dictations, in words ("Gemini, through the Parlo service"), or, when nothing
    // does, the sentence that says how to turn it on.
    const QString &formatterInUse() const { return m_formatterInUse; }
    // Asks again: the service's health when signed in, the keychain's key otherwise.
    void refreshFormatting();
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
    void loadModel();
    void startStandInIfNeeded();
    void reloadTranscriber();
    void openAccessibilitySettings();
    void requestMicrophone();
    void setOpensAtLogin(bool on);

    // --- Settings changes ---
    // One account sync after `seconds`, replacing a sync that still waits.
    void scheduleSync(double seconds);
    void syncPrivacyChoices();
    void resetBarPosition();

    // --- Dictation state to bar and card ---
    void stateChanged(const DictationState &state);
    void flashOnBar(const QString &message, const QString &symbol);
    void wrongSide(HotkeyKey key);
    void pillTapped();
    void toggleHandsFree();
    void openResultEditor();
    QString statusText() const;
    // Presentation: the status line for these facts (statusText gives the model's own).
    static QString statusText(const DictationState &state, bool accessibilityGranted,
                              bool hotkeysActive, const ModelState &modelState, bool standInActive);

    // --- Learning from an edited result ---
    EditLesson learn(const DictationRecord &record, const QString &edited);
    // The controller's onEditedInPlace hook.
    void learnFromEditInPlace(const QString &inserted, const QString &now);
    static QString learnedMessage(const QStringList &words);

    // --- Account (its session and sync fill these in) ---
    QCoro::Task<> refreshAccount();
    QCoro::Task<> loadSignInProviders();
    QCoro::Task<> syncNow();
    void markActiveToday();
    // The sign-in flows; they fail as the account session's do.
    QCoro::Task<> signIn(ParloServer::Provider provider);
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email);
    QCoro::Task<> finishEmailSignIn(QString email, QString code);
    // Stops waiting for the browser of a web sign-in.
    void cancelWebSignIn();
    QCoro::Task<> setEmailTips(bool on);
    QCoro::Task<> signOut();
    QCoro::Task<> deleteAccount();

signals:
    void settingsChanged();
    void modelStateChanged();
    void microphoneGrantedChanged();
    void accessibilityGrantedChanged();
    void hotkeysActiveChanged();
    void hasAPIKeyChanged();
    void signedInChanged();
    void accountStatusChanged();
    void accountErrorChanged();
    void standInActiveChanged();
    void opensAtLoginChanged();
    void loginItemErrorChanged();
    void signInProvidersChanged();
    void signInUnreachableChanged();
    void barMessageChanged();
    void barSymbolChanged();
    void wrongSideHintChanged();
    // Once, when the first permission check has answered.
    void permissionsKnownChanged();
    // The settings or history window cleared the history.
    void historyCleared();
    void formattingChanged();

private:
    // Observable setters: assign and announce only on a change.
    void setModelState(ModelState state);
    void setMicrophoneGranted(bool granted);
    void setAccessibilityGranted(bool granted);
    void setHotkeysActive(bool active);
    void setHasAPIKey(bool has);
    void setSignedIn(bool signedIn);
    void setStandInActive(bool active);
    void setLoginItemStatus(bool on);
    void setLoginItemError(std::optional<QString> error);
    void setBarMessage(std::optional<QString> message);
    void setBarSymbol(QString symbol);
    // The keychain answers again: what was read as nothing is read again.
    void keyringAnswered();
    void watchKeyring();
    void setWrongSideHint(std::optional<QString> hint);

    void applyPermissions(const PermissionFacts &facts);
    void firstPermissionsKnown();

    // Construction steps.
    void installHooks();
    void makePanels(); // the bar here; the cards in AppModelPresentation.cpp
    void makeCards();
    void subscribe();
    // The uploader of shared samples: consent, the session and the send read this model.
    void makeSampleUploader();
    // The default sign-in window hooks.
    void installSignInWindow();
    // Forgets the samples still waiting (sharing turned off, or signed out).
    void discardWaitingSamples();
    // The placement subscription: a placement shows the result card, none hides it.
    void placementChanged(const std::optional<Placement> &placement);
    // A new recogniser and its stand-in wrapper for the current settings.
    void buildTranscriber();
    std::optional<QString> vocabularyPrompt() const;
    // The change handler of every settings assignment.
    void settingsDidChange(const TesselSettings &previous);
    // Shows (placed without animation, in front) or hides the bar.
    void showBar(bool shown);
    // The background tasks of launch, the speech model and the scheduled sync.
    static QCoro::Task<> startAccount(QPointer<AppModel> self);
    static QCoro::Task<> awaitLoad(QPointer<AppModel> self, std::shared_ptr<SpeechModel> kept,
                                   std::shared_ptr<StandInTranscriber> keptSpeech,
                                   SpeechModel::Progress progress, SpeechModel::Preparing preparing,
                                   CancelToken cancel);
    static QCoro::Task<>
    prepareStandIn(QPointer<AppModel> self, std::shared_ptr<StandInTranscriber> kept,
                   std::function<QCoro::Task<std::shared_ptr<Transcriber>>()> prepare);
    static QCoro::Task<> syncAfter(QPointer<AppModel> self, double seconds,
                                   std::shared_ptr<Clock> clock, CancelToken token);
    static QCoro::Task<> askFormatting(QPointer<AppModel> self, quint64 asked, ParloServer server);
    void setFormatting(Formatting formatting, QString inUse);

    Services m_services;

    // Observable state, in declaration order.
    TesselSettings m_settings;
    ModelState m_modelState;
    bool m_microphoneGranted = false;
    bool m_accessibilityGranted = false;
    bool m_hotkeysActive = false;
    bool m_hasAPIKey = false;
    bool m_signedIn = false;
    bool m_keyringSilentAtStart = false;
    bool m_permissionNotices = false;
    // The stored language code no model knows, replaced by detection at start.
    std::optional<QString> m_unknownLanguage;
    std::optional<ParloServer::Status> m_accountStatus;
    std::optional<QString> m_accountError;
    bool m_standInActive = false;
    bool m_opensAtLogin = false;
    std::optional<QString> m_loginItemError;
    std::optional<ParloServer::Providers> m_signInProviders;
    bool m_signInUnreachable = false;
    std::optional<QString> m_barMessage;
    QString m_barSymbol = QStringLiteral("character.book.closed.fill");
    std::optional<QString> m_wrongSideHint;
    Formatting m_formatting = Formatting::unknown;
    QString m_formatterInUse;
    quint64 m_formattingAsked = 0; // the newest question wins

    // Stored members, in declaration order.
    DictationController *m_controller = nullptr; // child of this object
    std::shared_ptr<HistoryStore> m_history;
    std::shared_ptr<CorrectionStore> m_corrections;
    std::shared_ptr<Updater> m_updater;
    std::shared_ptr<Recorder> m_recorder;
    std::unique_ptr<SettingsStore> m_settingsStore;
    std::shared_ptr<HotkeyProvider> m_hotkeys;
    std::shared_ptr<SpeechModel> m_transcriber;
    std::shared_ptr<StandInTranscriber> m_speech;
    // Panels are children of this object.
    HUDController *m_hud = nullptr;
    PillController *m_pill = nullptr;
    ResultBoxController *m_resultBox = nullptr;
    ResultEditorController *m_resultEditor = nullptr;
    std::shared_ptr<SampleSink> m_sampleUploader;
    std::unique_ptr<ModelAccountHost> m_accountHost;
    std::unique_ptr<RepeatingTimer> m_permissionWatch;
    Job m_permissionCheck;
    bool m_permissionsKnown = false;
    Job m_syncTask;
    std::unique_ptr<RepeatingTimer> m_syncTimer;
    Job m_barMessageClear;
    std::optional<std::pair<QString, QString>> m_waitingBarMessage; // message, symbol
    std::optional<double> m_lastWrongSideFlash; // clock().now()
    Job m_wrongSideClear;
    // Main-thread tasks of the speech model and the recogniser's settings.
    CancelSource m_modelLoadCancel; // cancelled when a reload makes the running load stale

    // Made on first use; its panel reads this model, so it goes first in the destructor.
    std::unique_ptr<SignInWindowController> m_signInWindow;

    // --- Presentation (dictation state to bar and card; learning) ---
    // The words go into the dictionary and a message to the bar.
    void addLearned(const QStringList &words);
    void announce(const QString &text);
    // Shared by every floating card, so that their presents and dismisses share generations.
    std::shared_ptr<PanelMotion> m_panelMotion;
};

Q_DECLARE_METATYPE(AppModel::ModelState)
