/*
 * Assembles the set of services the application model is built from during a snapshot run. Small
 * private classes take the place of the parts that would touch the system: their actions do
 * nothing and their questions get a fixed negative or empty answer, except the login switch, which
 * remembers what it was told. The data directory and settings are looked up at the moment of the
 * call, which is why the environment must already be isolated by then.
 */
#include "Shell/SnapshotServices.h"

#include "Interfaces/HotkeyProvider.h"
#include "Interfaces/Recorder.h"
#include "Interfaces/SoundMuter.h"
#include "Interfaces/Speaker.h"
#include "Model/LoginItem.h"
#include "Model/Permissions.h"
#include "Model/Updater.h"
#include "Model/WhisperSpeechModel.h"
#include "Store/HistoryStore.h"
#include "Store/SettingsStore.h"
#include "Support/NetworkSession.h"

#include <QNetworkAccessManager>

namespace {

// Remembers the switch for the pictures; never writes an autostart file.
class HeldLoginItem : public LoginItem
{
public:
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool on) override { m_enabled = on; }

private:
    // Lives only in this object: off at the start and forgotten with it.
    bool m_enabled = false;
};

class NoMicrophone : public Recorder
{
public:
    void start() override { }
    // An empty recording, whether or not start() was called before.
    std::vector<float> stop() override { return {}; }
};

class SilentSpeaker : public Speaker
{
public:
    void speak(const QString &) override { }
    void stop() override { }
};

class UntouchedSpeakers : public SoundMuter
{
public:
    void muteForDictation() override { }
    void restore() override { }
};

class NoGlobalKeys : public HotkeyProvider
{
public:
    // False whatever the map holds: no key is registered, so stop() has nothing to release.
    bool start(const HotkeyMap &) override { return false; }
    void stop() override { }
};

// Nothing granted, nothing asked: the pictures show the model's initial flags.
class NothingGranted : public Permissions
{
public:
    bool microphoneGranted() override { return false; }
    // The callback is dropped without being called, so nothing may wait for it to go on.
    void requestMicrophone(std::function<void()>) override { }
    bool accessibilityTrusted() override { return false; }
    bool requestAccessibility() override { return false; }
    void openAccessibilitySettings() override { }
};

// The Whisper models as they are on disk; no system recogniser stands in.
class NoStandIn : public WhisperSpeechModels
{
public:
    QCoro::Task<std::shared_ptr<Transcriber>> prepareStandIn() override
    {
        // The co_return is what makes this a coroutine; the task finishes with a null pointer,
        // which callers must expect.
        co_return std::shared_ptr<Transcriber>();
    }
};

} // namespace

namespace SnapshotServices {

AppServices make()
{
    AppServices services;
    services.clock = Clock::real();
    // Taken from the environment as it is now; changing PARLO_DATA_DIR afterwards does not alter
    // this value.
    services.dataDirectory = HistoryStore::defaultDirectory();
    services.defaults = SettingsStore::standardDefaults();
    services.recorder = std::make_shared<NoMicrophone>();
    services.preferMicrophone = [](const QString &) {};
    services.hotkeys = std::make_shared<NoGlobalKeys>();
    services.speaker = std::make_shared<SilentSpeaker>();
    services.muter = std::make_shared<UntouchedSpeakers>();
    // Always no, so the model never sees a password field in focus.
    services.passwordFieldFocused = [] { return false; };
    services.speechModels = std::make_shared<NoStandIn>();
    services.permissions = std::make_shared<NothingGranted>();
    services.loginItem = std::make_shared<HeldLoginItem>();
    services.updater = std::make_shared<Updater>(QString(), QString());
    services.keychain = Keychain::none();
    services.network = NetworkSession::make();
    services.announce = [](const QString &) {};
    return services;
}

} // namespace SnapshotServices
