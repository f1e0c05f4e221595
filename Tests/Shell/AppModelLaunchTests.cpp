// Launch, permissions, the speech model and the login item.

#include "AppModelFixture.h"

#include "Model/AutostartLoginItem.h"
#include "Model/Presenter.h"
#include "Model/SpeechModelChoice.h"
#include "Speech/StandInTranscriber.h"
#include "Store/HistoryStore.h"
#include "Support/FakeFormatter.h"
#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

using State = ModelState;

TEST_F(AppModelFixture, LaunchReadsPermissionsStartsKeysLoadsTheModelAndRefreshesTheAccount)
{
    TesselSettings stored;
    stored.language = QStringLiteral("auto");
    store(stored);
    make();
    model->launch();

    EXPECT_EQ(speechModel().languages, QStringList {QStringLiteral("auto")});
    EXPECT_TRUE(model->permissions().microphoneGranted());
    EXPECT_TRUE(model->permissions().accessibilityGranted());
    // Trust gained starts the source; launch leaves it running.
    EXPECT_EQ(hotkeys->starts.size(), 1);
    EXPECT_EQ(hotkeys->keys, stored.hotkeys());
    EXPECT_TRUE(model->permissions().hotkeysActive());
    EXPECT_EQ(speechModel().loads, 1);
    EXPECT_EQ(model->speechModel().state(), State::downloading(0));
    EXPECT_EQ(standInPreparations, 0); // not English
    VirtualClock::settle();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(syncs, 1);

    // The sync timer every 900 seconds.
    clock->advance(900);
    EXPECT_EQ(syncs, 2);
    clock->advance(900);
    EXPECT_EQ(syncs, 3);
}

// A keyring that does not answer at start: the model starts signed out and says why, and reads
// the keychain again when it answers.
TEST_F(AppModelFixture, AKeyringThatDoesNotAnswerAtStartIsSaidAndReadAgainWhenItAnswers)
{
    token = QStringLiteral("tok");
    storedKey = QStringLiteral("AIza-kept");
    keyringAnswers = false;
    make();
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_EQ(model->account().accountError(), FormatterHolder::keyringNotAnsweringMessage());
    model->launch();
    ASSERT_TRUE(model->presenter().barMessage());
    EXPECT_TRUE(model->presenter().barMessage()->contains(QStringLiteral("keyring")))
        << model->presenter().barMessage()->toStdString();
    ASSERT_TRUE(keyringListener);
    std::vector<std::optional<QString>> handed; // keys handed to the built-in service
    QObject::connect(&model->formatterHolder(), &FormatterHolder::keyInstalled,
                     [&handed](const std::optional<QString> &key) { handed.push_back(key); });

    keyringAnswers = true;
    keyringListener(); // as the keyring's own thread calls it
    VirtualClock::settle();
    EXPECT_TRUE(model->account().signedIn());
    EXPECT_TRUE(model->formatterHolder().hasAPIKey());
    EXPECT_FALSE(model->account().accountError());
    // The key it could not read before reaches the service now.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed.front(), std::optional<QString>(QStringLiteral("AIza-kept")));
}

// The keychain is read off the main thread at start, and the start waits for that reading, not
// the main loop, before it asks for a sign-in: a keyring that answers after 2 s asks for none.
TEST_F(AppModelFixture, TheStartAsksForSignInOnlyOnceTheKeychainHasBeenRead)
{
    storeSignedIn();
    keychainReadSeconds = 2;
    make();
    int opened = 0;
    QObject::connect(model.get(), &AppModel::signInWindowWanted, [&] { ++opened; });
    model->launch();
    VirtualClock::settle();
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_EQ(refreshes, 0);

    clock->advance(2);
    VirtualClock::settle();
    EXPECT_EQ(keychainReads, 1);
    EXPECT_TRUE(model->account().signedIn());
    EXPECT_FALSE(model->account().needsSignIn());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(model->account().accountError());
}

// A keyring that answers late brings the state it would have given at once: signed in, the
// account asked about. Meanwhile the user, signed in here, is not asked to sign in.
TEST_F(AppModelFixture, AKeyringThatAnswersLateSignsInWithoutAskingForASignIn)
{
    storeSignedIn();
    keychainReadSeconds = 3;
    keyringAnswers = false;
    make();
    int opened = 0;
    int closed = 0;
    QObject::connect(model.get(), &AppModel::signInWindowWanted, [&] { ++opened; });
    QObject::connect(model.get(), &AppModel::signInWindowDone, [&] { ++closed; });
    model->launch();
    ASSERT_TRUE(model->presenter().barMessage());
    EXPECT_TRUE(model->presenter().barMessage()->contains(QStringLiteral("keyring")));
    clock->advance(3);
    VirtualClock::settle();
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(model->account().accountError(), FormatterHolder::keyringNotAnsweringMessage());

    keyringAnswers = true;
    ASSERT_TRUE(keyringListener);
    keyringListener(); // as the keyring's own thread calls it
    VirtualClock::settle();
    clock->advance(3);
    VirtualClock::settle();
    EXPECT_EQ(keychainReads, 2);
    EXPECT_TRUE(model->account().signedIn());
    EXPECT_FALSE(model->account().needsSignIn());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(model->account().accountError());
    EXPECT_EQ(refreshes, 2);
}

// A user signed in here whose keyring gives no session is asked to sign in with the keyring
// named as the reason; a user who never signed in here gets the usual request.
TEST_F(AppModelFixture, AKeyringThatGivesNoSessionIsNamedInTheSignInWindow)
{
    using State = Keychain::KeyringState;
    const struct
    {
        State state;
        bool signedInHere;
        std::optional<State> named;
        const char *says;
    } cases[] = {
        {State::absent, true, State::absent, "no keyring is running"},
        {State::locked, true, State::locked, "is locked"},
        {State::refusing, true, State::refusing, "refused"},
        {State::open, true, std::nullopt, nullptr},
        {State::absent, false, std::nullopt, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.state) * 10 + int(c.signedInHere));
        TesselSettings stored;
        stored.hasCompletedOnboarding = true;
        if (c.signedInHere)
            stored.accountEmail = QStringLiteral("ana@example.com");
        store(stored);
        token.reset(); // what the keyring gave
        keychain->state = c.state;
        make();
        int opened = 0;
        QObject::connect(model.get(), &AppModel::signInWindowWanted, [&] { ++opened; });
        model->launch();
        VirtualClock::settle();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(model->account().keyringProblem(), c.named);
        if (c.says) {
            const QString sentence = AccountModel::keyringSentence(c.state);
            EXPECT_TRUE(sentence.contains(QLatin1String(c.says))) << sentence.toStdString();
        }
    }
}

// A stored language no model knows is taken as detection, and the start says so.
TEST_F(AppModelFixture, AnUnknownStoredLanguageIsDetectedAndSaidAtStart)
{
    TesselSettings stored;
    stored.language = QStringLiteral("xx");
    store(stored);
    make();
    EXPECT_EQ(model->settings().language, QStringLiteral("auto"));
    model->launch();
    EXPECT_EQ(speechModel().languages, QStringList {QStringLiteral("auto")});
    EXPECT_EQ(model->presenter().barMessage(),
              AppModel::unknownLanguageMessage(QStringLiteral("xx")));

    for (const char *known : {"de", "auto", "en"}) {
        stored.language = QString::fromLatin1(known);
        store(stored);
        make();
        EXPECT_EQ(model->settings().language, stored.language);
        model->launch();
        EXPECT_NE(model->presenter().barMessage(),
                  AppModel::unknownLanguageMessage(stored.language));
    }
}

// Quitting while the formatter holds a dictation: the record is in the history, and the next
// start says so once.
TEST_F(AppModelFixture, ADictationKeptAtQuitIsSaidOnceAtTheNextStart)
{
    storeSignedIn();
    make();
    model->launch();
    const QString words = QStringLiteral("x squared plus one");
    formatHeld(words, DictationMode::equation);

    model->keepDictationAtQuit(0);

    const DictationRecords stored = HistoryStore(folder.filePath(QStringLiteral("data"))).load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().transcript, words);
    EXPECT_EQ(inserter->copies, QStringList {stored.first().output});

    make();
    model->launch();
    EXPECT_EQ(model->presenter().barMessage(), AppModel::keptAtQuitMessage());
    make();
    model->launch();
    EXPECT_NE(model->presenter().barMessage(), AppModel::keptAtQuitMessage());
}

// Quitting while the recogniser has not answered within the quit's time: a record without words
// is kept, and the next start says, once, that the words were lost rather than kept.
TEST_F(AppModelFixture, ADictationUnrecognisedAtQuitIsSaidOnceAtTheNextStart)
{
    make();
    model->launch();
    controller().previewState(DictationState::transcribing(DictationMode::autoDetect));
    // The quit's time passes while the quit waits for the words.
    QTimer::singleShot(0, [clock = clock] { clock->advance(1); });

    model->keepDictationAtQuit(0.5);

    const DictationRecords stored = HistoryStore(folder.filePath(QStringLiteral("data"))).load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().note, DictationController::unrecognisedAtQuitNote());
    EXPECT_TRUE(inserter->copies.isEmpty());

    make();
    model->launch();
    EXPECT_EQ(model->presenter().barMessage(), AppModel::unrecognisedAtQuitMessage());
    make();
    model->launch();
    EXPECT_NE(model->presenter().barMessage(), AppModel::unrecognisedAtQuitMessage());
    EXPECT_NE(model->presenter().barMessage(), AppModel::keptAtQuitMessage());
}

TEST_F(AppModelFixture, LaunchAsksForSignInOnlyAfterSetup)
{
    for (const bool onboarded : {false, true}) {
        TesselSettings stored;
        stored.hasCompletedOnboarding = onboarded;
        store(stored);
        make();
        int opened = 0;
        QObject::connect(model.get(), &AppModel::signInWindowWanted, [&] { ++opened; });
        model->launch();
        VirtualClock::settle();
        EXPECT_EQ(opened, onboarded ? 1 : 0);
    }
    // A start by the log-in item opens no window, the sign-in window included.
    TesselSettings stored;
    stored.hasCompletedOnboarding = true;
    store(stored);
    make();
    int opened = 0;
    QObject::connect(model.get(), &AppModel::signInWindowWanted, [&] { ++opened; });
    model->launchedAtLogin = true;
    model->launch();
    VirtualClock::settle();
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(model->account().needsSignIn());
}

// Settings missing beside an earlier use's files (history, corrections, voice lab) were lost or
// moved aside: setup does not start over as for a new user. Stored settings are believed, and a
// folder without such files is a first start.
TEST_F(AppModelFixture, SettingsLostBesideAnEarlierUsesFilesDoNotStartSetupOver)
{
    const QString data = services().dataDirectory;
    for (const char *file : {"history.jsonl", "corrections.json", "VoiceLab/manifest.jsonl"}) {
        SCOPED_TRACE(file);
        const QString path = QDir(data).filePath(QString::fromLatin1(file));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(Files::writeAtomically(path, "{\"one\":\"record\"}\n"));
        defaults->clear();
        make();
        EXPECT_TRUE(model->settings().hasCompletedOnboarding);

        TesselSettings stored;
        stored.hasCompletedOnboarding = false;
        store(stored);
        make();
        EXPECT_FALSE(model->settings().hasCompletedOnboarding);
        ASSERT_TRUE(QFile::remove(path));
    }
    // A first start leaves an empty history behind; that is no earlier use.
    defaults->clear();
    make();
    EXPECT_FALSE(model->settings().hasCompletedOnboarding)
        << QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
}

// Where the desktop announces its changes, a notice brings the check and the clock checks only
// rarely; an idle minute costs one check instead of thirty.
TEST_F(AppModelFixture, ChangeNoticesReplaceTheFrequentCheck)
{
    permissions->notices = true;
    permissions->accessibility = false;
    make();
    model->launch();
    VirtualClock::settle();
    ASSERT_TRUE(permissions->changed);
    const int afterLaunch = permissions->checks;
    clock->advance(PermissionsModel::noticedPermissionCheckSeconds - 1);
    EXPECT_EQ(permissions->checks, afterLaunch);

    permissions->accessibility = true;
    permissions->changed(); // as the accessibility bus announces it, from any thread
    VirtualClock::settle();
    EXPECT_EQ(permissions->checks, afterLaunch + 1);
    EXPECT_TRUE(model->permissions().accessibilityGranted());

    clock->advance(1);
    EXPECT_EQ(permissions->checks, afterLaunch + 2); // the rare check by the clock
}

TEST_F(AppModelFixture, PermissionChecksStartAndStopTheKeys)
{
    permissions->accessibility = false;
    make();
    model->launch();
    EXPECT_FALSE(model->permissions().accessibilityGranted());
    // Launch starts the source whatever the trust; losing trust is what stops it.
    EXPECT_TRUE(model->permissions().hotkeysActive());
    const qsizetype launched = hotkeys->starts.size();

    // Trust known after launch leaves the running source alone: a restart would lose a talk
    // key held at that moment (its release would never reach the controller).
    permissions->accessibility = true;
    clock->advance(2);
    EXPECT_TRUE(model->permissions().accessibilityGranted());
    EXPECT_TRUE(model->permissions().hotkeysActive());
    EXPECT_EQ(hotkeys->starts.size(), launched);
    const qsizetype starts = hotkeys->starts.size();

    // Nothing changes while trust holds and the keys run.
    clock->advance(2);
    EXPECT_EQ(hotkeys->starts.size(), starts);

    permissions->accessibility = false;
    clock->advance(2);
    EXPECT_FALSE(model->permissions().accessibilityGranted());
    EXPECT_FALSE(model->permissions().hotkeysActive());
    EXPECT_EQ(hotkeys->stops, 1);
    EXPECT_FALSE(hotkeys->keys);

    permissions->microphone = false;
    clock->advance(2);
    EXPECT_FALSE(model->permissions().microphoneGranted());
}

TEST_F(AppModelFixture, APermissionCheckRunsAloneAndIsAppliedWhenItsAnswerComes)
{
    permissions->microphone = false;
    permissions->holdChecks = true;
    make();
    model->launch();
    EXPECT_EQ(permissions->checks, 1);
    EXPECT_FALSE(model->permissions().accessibilityGranted());

    // The timer and the setup window ask again while the first check still waits on a service.
    clock->advance(2);
    clock->advance(2);
    model->permissions().refresh();
    EXPECT_EQ(permissions->checks, 1);

    permissions->microphone = true;
    permissions->finishHeldCheck();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return model->permissions().microphoneGranted(); }));
    EXPECT_TRUE(model->permissions().accessibilityGranted());
    EXPECT_TRUE(model->permissions().hotkeysActive());

    // The next tick checks again.
    clock->advance(2);
    EXPECT_EQ(permissions->checks, 2);
    permissions->microphone = false;
    permissions->finishHeldCheck();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return !model->permissions().microphoneGranted(); }));
}

TEST_F(AppModelFixture, TheAccountAndTheFirstWindowWaitForTheFirstPermissionAnswer)
{
    TesselSettings stored;
    stored.hasCompletedOnboarding = true;
    store(stored);
    permissions->holdChecks = true;
    make();
    int known = 0;
    QObject::connect(&model->permissions(), &PermissionsModel::knownChanged, [&] { ++known; });
    model->launch();
    VirtualClock::settle();
    // Nothing is decided on permissions read as missing only because no answer came yet.
    EXPECT_FALSE(model->permissions().known());
    EXPECT_EQ(refreshes, 0);

    permissions->finishHeldCheck();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return model->permissions().known(); }));
    EXPECT_TRUE(model->permissions().accessibilityGranted());
    EXPECT_EQ(known, 1);
    VirtualClock::settle();
    EXPECT_EQ(refreshes, 1);

    // Later checks announce nothing more and start no second account.
    clock->advance(2);
    permissions->finishHeldCheck();
    VirtualClock::settle();
    EXPECT_EQ(known, 1);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(AppModelFixture, AFailedKeyStartIsRetriedWhileTrustHolds)
{
    hotkeys->startSucceeds = false;
    make();
    model->launch();
    EXPECT_FALSE(model->permissions().hotkeysActive());
    const qsizetype starts = hotkeys->starts.size();
    clock->advance(2);
    EXPECT_EQ(hotkeys->starts.size(), starts + 1);
    hotkeys->startSucceeds = true;
    clock->advance(2);
    EXPECT_TRUE(model->permissions().hotkeysActive());
}

TEST_F(AppModelFixture, AskingForAccessibility)
{
    permissions->accessibility = false;
    make();
    model->permissions().openAccessibilitySettings();
    EXPECT_EQ(permissions->accessibilityRequests, 1);
    EXPECT_EQ(permissions->settingsOpened, 1); // could not switch it on here
    EXPECT_FALSE(model->permissions().accessibilityGranted());

    permissions->requestGrants = true;
    model->permissions().openAccessibilitySettings();
    EXPECT_TRUE(model->permissions().accessibilityGranted());
    EXPECT_EQ(permissions->settingsOpened, 1);
}

TEST_F(AppModelFixture, AskingForTheMicrophoneChecksAgainWhenAnswered)
{
    permissions->microphone = false;
    make();
    model->permissions().refresh();
    EXPECT_FALSE(model->permissions().microphoneGranted());
    model->permissions().requestMicrophone();
    ASSERT_TRUE(permissions->answer);
    permissions->microphone = true;
    permissions->answer();
    EXPECT_FALSE(model->permissions().microphoneGranted()); // on the main thread, later
    VirtualClock::settle();
    EXPECT_TRUE(model->permissions().microphoneGranted());
}

TEST_F(AppModelFixture, TheRecognizerIsBuiltForTheFileTheLanguageNeeds)
{
    struct Case
    {
        QString variant;
        QString language;
        QString file;
    };
    const Case cases[] = {
        {"small.en", "en", "small.en"},
        {"small.en", "de", "small"},
        {"small.en", "auto", "small"},
        {"tiny.en", "ja", "tiny"},
    };
    for (const Case &c : cases) {
        TesselSettings stored;
        stored.whisperModel = c.variant;
        stored.language = c.language;
        store(stored);
        make();
        EXPECT_EQ(speechModel().variant, c.file) << c.language.toStdString();
        EXPECT_EQ(SpeechModelChoice::fileInUse(model->settings()), c.file)
            << c.language.toStdString();
        // The stored choice stays the English variant.
        EXPECT_EQ(model->settings().whisperModel, c.variant);
    }
}

TEST_F(AppModelFixture, LoginItemFailureKeepsTheSystemsStatus)
{
    make();
    model->loginItem().setOpensAtLogin(true);
    EXPECT_TRUE(model->loginItem().opensAtLogin());
    EXPECT_EQ(model->loginItem().error(), std::nullopt);

    loginItem->refusal = QStringLiteral("The folder is read-only.");
    model->loginItem().setOpensAtLogin(false);
    EXPECT_TRUE(model->loginItem().opensAtLogin());
    EXPECT_EQ(model->loginItem().error(),
              QStringLiteral("Couldn’t change this: The folder is read-only. You can also set it "
                             "in your desktop’s settings under Startup Applications."));

    loginItem->refusal.reset();
    model->loginItem().setOpensAtLogin(false);
    EXPECT_FALSE(model->loginItem().opensAtLogin());
    EXPECT_EQ(model->loginItem().error(), std::nullopt);
}

class AutostartFile : public ::testing::Test
{
protected:
    AutostartFile()
    {
        m_saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    }
    ~AutostartFile() override { qputenv("XDG_CONFIG_HOME", m_saved); }

    QTemporaryDir home;
    QByteArray m_saved;
};

TEST_F(AutostartFile, IsWrittenAndRemovedInTheConfigFolder)
{
    const QString path = home.filePath(QStringLiteral("autostart/com.brightfen.parlo.desktop"));
    EXPECT_EQ(AutostartLoginItem::filePath(), path);
    AutostartLoginItem item(QStringLiteral("/opt/parlo/bin/parlo"));
    EXPECT_FALSE(item.isEnabled());

    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=/opt/parlo/bin/parlo --login-item\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Parlo\n")));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);

    item.setEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(item.isEnabled());
    item.setEnabled(false); // nothing to remove is no failure
}

TEST_F(AutostartFile, HiddenEntryCountsAsOff)
{
    AutostartLoginItem item(QStringLiteral("/usr/bin/parlo"));
    item.setEnabled(true);
    QFile file(AutostartLoginItem::filePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden = true\n");
    file.close();
    EXPECT_FALSE(item.isEnabled());
}

TEST_F(AutostartFile, ProgramPathsWithSpacesAreQuoted)
{
    const QString entry = AutostartLoginItem::desktopEntry(QStringLiteral("/home/a b/$x\"y"));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/home/a b/\\\\$x\\\\\"y\" --login-item\n")))
        << entry.toStdString();
}

TEST_F(AutostartFile, AFolderThatCannotBeMadeIsReported)
{
    QFile blocker(home.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
    blocker.close();
    AutostartLoginItem item(QStringLiteral("/usr/bin/parlo"));
    EXPECT_THROW(item.setEnabled(true), TesselError);
    EXPECT_FALSE(item.isEnabled());
}
