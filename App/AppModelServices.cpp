// The one place where the application's real adapters are made.

#include "Model/AppServices.h"
#include "Model/OwnFieldEditWatcher.h"

#include "Model/AutostartLoginItem.h"
#include "Model/BrowserWebSignIn.h"
#include "Model/LinuxPermissions.h"
#include "Model/SecretKeychain.h"
#include "Model/Updater.h"
#include "Model/WhisperSpeechModel.h"
#include "Platform/AtSpiEditWatcher.h"
#include "Platform/KeyboardFocus.h"
#include "Platform/KeystrokeTyper.h"
#include "Platform/PasteboardInserter.h"
#include "Platform/PulseRecorder.h"
#include "Platform/SecureFieldCheck.h"
#include "Platform/SystemSoundMuter.h"
#include "Platform/SystemSpeaker.h"
#include "Platform/WorkspaceFrontmostApp.h"
#include "Platform/X11/SyntheticKeyLog.h"
#include "Platform/X11/X11InputFocus.h"
#include "Platform/X11/X11Keyboard.h"
#include "Platform/X11HotkeyProvider.h"
#include "Store/HistoryStore.h"
#include "Store/KeychainCopy.h"
#include "Store/PendingSignOuts.h"
#include "Store/SessionTokenStore.h"
#include "Store/SettingsStore.h"
#include "Support/Logging.h"
#include "Support/NetworkSession.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>

namespace {

// Stands in where the X server offers no XTest (a Wayland session): nothing is typed. The
// model's typing check (Accessibility) is false there, so results go to the clipboard.
class NoKeyboard : public SyntheticKeyboard
{
public:
    void beginRun(const QList<char32_t> &) override { }
    void endRun() override { }
    QList<int> heldModifiers() override { return {}; }
    void release(int) override { }
    void pressAgain(int) override { }
    bool type(char32_t) override { return false; }
    void press(SpecialKey, const QList<KeyModifier> &) override { }
    void pressLetter(char16_t, const QList<KeyModifier> &) override { }
    void pressInsert(const QList<KeyModifier> &) override { }
};

std::shared_ptr<SyntheticKeyboard> keyboard(const std::shared_ptr<SyntheticKeyLog> &log)
{
    try {
        return std::make_shared<X11Keyboard>(log);
    } catch (const X11KeyboardError &) {
        Logging::warnGivenUp(lcApp(), "Typing is off");
        return std::make_shared<NoKeyboard>();
    }
}

} // namespace

AppServices AppServices::real()
{
    AppServices services;
    services.clock = Clock::real();
    services.dataDirectory = HistoryStore::defaultDirectory();
    services.defaults = SettingsStore::standardDefaults();
    services.settingsProblem = SettingsStore::standardDefaultsProblem();

    auto recorder = std::make_shared<PulseRecorder>();
    services.recorder = recorder;
    services.preferMicrophone
        = [recorder](const QString &uid) { recorder->preferredMicrophoneUID = uid; };

    // Every key our typer sends is noted in one log; the hotkey source claims each of them.
    auto sentKeys = std::make_shared<SyntheticKeyLog>();
    services.hotkeys = std::make_shared<X11HotkeyProvider>(
        [sentKeys](quint32 code, bool down, std::chrono::steady_clock::time_point readAt) {
            return sentKeys->claim(code, down, readAt);
        });

    auto frontmost = std::make_shared<WorkspaceFrontmostApp>();
    services.frontmostApp = frontmost;
    auto focus = std::make_shared<KeyboardFocus>(std::make_shared<X11InputFocus>());
    KeystrokeTyper typer(20, keyboard(sentKeys), [focus] { return focus->focusedElement(); });
    PasteboardInserter::Collaborators collaborators;
    collaborators.focusTarget = [frontmost] { return frontmost->focusTarget(); };
    services.inserter = std::make_shared<PasteboardInserter>(QGuiApplication::clipboard(), 250,
                                                             std::move(typer), collaborators);

    services.speaker = std::make_shared<SystemSpeaker>();
    services.muter = std::make_shared<SystemSoundMuter>(SettingsStore::standardDefaults());
    services.editWatcher
        = std::make_shared<OwnFieldEditWatcher>(std::make_shared<AtSpiEditWatcher>());
    // X11 has no secure-input flag: the focused field's role is asked every time. A focus that
    // cannot be found is no password field, or nothing could be typed into applications that
    // expose no accessibility tree.
    services.passwordFieldFocused
        = [] { return SecureFieldCheck::focusIsSecureField(0.15f).value_or(false); };

    services.speechModels = std::make_shared<WhisperSpeechModels>();

    services.permissions = std::make_shared<LinuxPermissions>();
    services.loginItem = std::make_shared<AutostartLoginItem>();
    services.updater = std::make_shared<Updater>();

    // The main thread reads the keychain's copy; the keyring is asked on worker threads.
    auto keychain = std::make_shared<KeychainCopy>();
    services.keychain = std::make_shared<SecretKeychain>(keychain);
    services.network = NetworkSession::make();
    // The one web sign-in of the process: the account session runs it, and the application
    // hands it the "parlo:" addresses the browser sends back.
    services.browserSignIn = std::make_shared<BrowserWebSignIn>();
    services.accountSession = AccountModel::SessionSetup {
        std::make_shared<KeychainSessionTokens>(keychain), services.browserSignIn,
        HistoryStore::defaultDirectory(), services.defaults,
        std::make_shared<KeychainPendingSignOuts>()};
    services.panels = true;
    return services;
}
