#pragma once

// Every collaborator the application model builds on. real() makes the application's adapters,
// in one place; tests hand in doubles.

#include "Model/AccountModel.h"
#include "Model/Keychain.h"
#include "Model/SpeechModel.h"
#include "Support/Async.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class BrowserWebSignIn;
class EditWatcher;
class FrontmostAppProvider;
class HotkeyProvider;
class LoginItem;
class Permissions;
class QNetworkAccessManager;
class QSettings;
class Recorder;
class SoundMuter;
class Speaker;
class TextInserter;
class Updater;

struct AppServices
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
    // Whether the focused field is a password field; asked before every recording.
    std::function<bool()> passwordFieldFocused;

    // The speech models, their files and the stand-in recogniser; must be given.
    std::shared_ptr<SpeechModels> speechModels;

    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<Updater> updater;

    // The keychain: the session token and the user's Gemini key (SecretKeychain in the
    // application); by default one that holds nothing.
    std::shared_ptr<Keychain> keychain = Keychain::none();
    // Why the settings file cannot be used, said at launch; none when it can.
    std::optional<QString> settingsProblem;
    // Carries every request to the Gemini API and the vendor service.
    std::shared_ptr<QNetworkAccessManager> network;
    // The browser sign-in the user can stop waiting for; the application gives it the "parlo:"
    // addresses of later launches. None in tests without a browser.
    std::shared_ptr<BrowserWebSignIn> browserSignIn;

    // Builds the floating panels (off in tests that need no windows).
    bool panels = true;
    // The account session the account model opens; or, in tests, operations that stand for it.
    std::optional<AccountModel::SessionSetup> accountSession;
    std::shared_ptr<AccountOperations> account;

    // --- Presentation ---
    // Speaks a short text to screen readers; none means Announcer::say.
    std::function<void(const QString &)> announce;

    static AppServices real();
};
