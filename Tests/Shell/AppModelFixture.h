#pragma once

// An application model built from the shared doubles on a VirtualClock, with its settings in a
// temporary INI file and its data folder in a temporary folder.

#include "AppModel.h"
#include "Model/AppServices.h"

#include "Dictation/DictationController.h"
#include "Learning/EditLesson.h"
#include "Model/Updater.h"
#include "Store/SettingsStore.h"
#include "Support/AsyncTesting.h"
#include "Support/Error.h"
#include "Support/FakeAccountOperations.h"
#include "Support/FakeEditWatcher.h"
#include "Support/FakeFormatter.h"
#include "Support/FakeFrontmostAppProvider.h"
#include "Support/FakeHotkeyProvider.h"
#include "Support/FakeKeychain.h"
#include "Support/FakeLoginItem.h"
#include "Support/FakePermissions.h"
#include "Support/FakeRecorder.h"
#include "Support/FakeSoundMuter.h"
#include "Support/FakeSpeaker.h"
#include "Support/FakeSpeechModels.h"
#include "Support/FakeTextInserter.h"
#include "Support/FakeTranscriber.h"
#include "Support/NetworkSession.h"
#include "Support/Text.h"

#include <QNetworkAccessManager>
#include <QPromise>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class AppModelFixture : public ::testing::Test
{
protected:
    AppModelFixture()
    {
        defaults = std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.conf")),
                                               QSettings::IniFormat);
    }

    // Cancelled waits of the model's tasks end through queued events that touch the clock: they
    // run before the clock goes.
    ~AppModelFixture() override
    {
        model.reset();
        VirtualClock::settle();
    }

    // Settings stored before the model is made.
    void store(const TesselSettings &settings) { SettingsStore(defaults).save(settings); }
    // A finished setup signed in to an account, its session token in the keychain.
    void storeSignedIn()
    {
        TesselSettings stored;
        stored.hasCompletedOnboarding = true;
        stored.accountEmail = QStringLiteral("ana@example.com");
        store(stored);
        token = QStringLiteral("tok");
    }

    AppServices services()
    {
        AppServices s;
        s.clock = clock;
        s.dataDirectory = dataDirectory.value_or(folder.filePath(QStringLiteral("data")));
        s.defaults = defaults;
        s.recorder = recorder;
        s.preferMicrophone = [this](const QString &uid) { microphones.append(uid); };
        s.hotkeys = hotkeys;
        s.inserter = inserter;
        s.frontmostApp = frontmost;
        s.speaker = speaker;
        s.muter = muter;
        s.editWatcher = watcher;
        s.passwordFieldFocused = [this] { return passwordField; };
        s.speechModels = speechSource;
        s.permissions = permissions;
        s.loginItem = loginItem;
        s.updater = std::make_shared<Updater>(QString(), QString());
        s.keychain = keychain;
        s.network = network;
        s.panels = panels;
        s.account = accountOperations;
        return s;
    }

    AppModel &make()
    {
        model.reset();
        VirtualClock::settle();
        model = std::make_unique<AppModel>(services());
        return *model;
    }

    // Loads the speech model of the model made; with signed-in settings stored before it was
    // made, its controller then lets a press record.
    void loadSpeech()
    {
        if (!controller().host()->speechReady()) {
            model->speechModel().load();
            clock->advance(loadSeconds);
            VirtualClock::settle();
        }
        ASSERT_TRUE(controller().host()->speechReady());
        ASSERT_FALSE(controller().host()->signInNeeded());
    }
    // Presses the talk key in `mode` over a second of speech the recogniser hears as `words`,
    // runs `whileHeld` once the press's window look-up answered, then lets the key go.
    void talk(const QString &words, DictationMode mode = DictationMode::autoDetect,
              const std::function<void()> &whileHeld = {})
    {
        auto transcriber = std::make_shared<FakeTranscriber>(clock);
        transcriber->script.push_back(words);
        controller().setTranscriber(transcriber);
        recorder->recordings = {FakeRecorder::speechLike(1.0)};
        hotkeys->send(HotkeyEvent::pressed(mode));
        ASSERT_TRUE(AsyncTesting::runUntil([this] {
            VirtualClock::settle();
            return !controller().lookingUpTarget();
        })) << "the press's window look-up never ended";
        if (whileHeld)
            whileHeld();
        clock->advance(1);
        hotkeys->send(HotkeyEvent::released(mode));
        VirtualClock::settle();
    }
    // Dictates `words` in `mode` with a formatter that holds its answer ("Formatted words.") a
    // minute (letFormattingGo ends the wait): the words wait in `formatting`.
    void formatHeld(const QString &words, DictationMode mode = DictationMode::dictate)
    {
        loadSpeech();
        auto held = std::make_shared<FakeFormatter>(clock);
        held->delaySeconds = 60;
        held->script.push_back(FakeFormatter::prose(QStringLiteral("Formatted words.")));
        controller().setFormatter(held);
        talk(words, mode);
        ASSERT_TRUE(AsyncTesting::runUntil([this] {
            VirtualClock::settle();
            return controller().state().kind() == DictationState::Kind::formatting;
        })) << describe(controller().state()).toStdString();
    }

    // The held formatter answers, and the dictation's work runs to its end.
    void letFormattingGo()
    {
        clock->advance(61);
        const auto done = AsyncTesting::observe(controller().waitForWork());
        ASSERT_TRUE(AsyncTesting::runUntil([&] {
            VirtualClock::settle();
            return done->ended;
        })) << "the dictation's work never ended";
        VirtualClock::settle();
    }

    FakeSpeechModel &speechModel() { return *speechModels.back(); }
    DictationController &controller() { return model->controller(); }

    // Changes the model's settings through one assignment.
    void change(const std::function<void(TesselSettings &)> &edit)
    {
        TesselSettings settings = model->settings();
        edit(settings);
        model->setSettings(settings);
    }

    QTemporaryDir folder;
    // The data folder; none: "data" in `folder`.
    std::optional<QString> dataDirectory;
    std::shared_ptr<QSettings> defaults;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    QStringList microphones;
    std::shared_ptr<FakeHotkeyProvider> hotkeys = std::make_shared<FakeHotkeyProvider>();
    std::shared_ptr<FakeTextInserter> inserter = std::make_shared<FakeTextInserter>();
    std::shared_ptr<FakeFrontmostAppProvider> frontmost
        = std::make_shared<FakeFrontmostAppProvider>();
    std::shared_ptr<FakeSpeaker> speaker = std::make_shared<FakeSpeaker>();
    std::shared_ptr<FakeSoundMuter> muter = std::make_shared<FakeSoundMuter>();
    std::shared_ptr<FakeEditWatcher> watcher = std::make_shared<FakeEditWatcher>();
    bool passwordField = false;
    // The speech models, and their fields by shorter names.
    std::shared_ptr<FakeSpeechModels> speechSource = std::make_shared<FakeSpeechModels>(clock);
    std::vector<std::shared_ptr<FakeSpeechModel>> &speechModels = speechSource->made;
    double &loadSeconds = speechSource->loadSeconds;
    bool &downloaded = speechSource->downloaded;
    int &standInPreparations = speechSource->standInPreparations;
    bool &standInFails = speechSource->standInFails;
    std::shared_ptr<FakeTranscriber> &systemRecognizer = speechSource->systemRecognizer;
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    // The keychain, and its fields by shorter names. A keyring that does not answer reads as
    // nothing; with keychainReadSeconds set the keychain is read as the application reads it,
    // off the main thread, each read taking this long on the clock.
    std::shared_ptr<FakeKeychain> keychain = [this] {
        auto fake = std::make_shared<FakeKeychain>();
        fake->clock = clock;
        return fake;
    }();
    std::optional<QString> &token = keychain->token;
    std::optional<QString> &storedKey = keychain->storedKey;
    bool &keyringAnswers = keychain->answers;
    std::function<void()> &keyringListener = keychain->listener;
    std::optional<double> &keychainReadSeconds = keychain->readSeconds;
    int &keychainReads = keychain->reads;
    std::optional<QString> &foundKey = keychain->foundKey;
    bool &refusesKeySave = keychain->refusesSave; // the keychain refuses every save
    int &keySaves = keychain->saves;
    std::shared_ptr<QNetworkAccessManager> network = NetworkSession::make();
    bool panels = false;
    // The account's operations, counted.
    std::shared_ptr<FakeAccountOperations> accountOperations
        = std::make_shared<FakeAccountOperations>();
    int &syncs = accountOperations->syncs;
    int &refreshes = accountOperations->refreshes;
    std::unique_ptr<AppModel> model;
};
