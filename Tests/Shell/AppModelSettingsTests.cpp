// The settings change handler: each effect for its setting, the scheduled sync, the privacy
// push and the bar's reset.

#include "AppModelFixture.h"

#include "Model/SpeechModelChoice.h"
#include "Panels/PillController.h"
#include "Panels/PillPanel.h"
#include "Speech/StandInTranscriber.h"
#include "Store/HistoryStore.h"
#include "Store/SettingsStore.h"
#include "Support/FakeParloServer.h"

namespace {

// Each test here makes one or more settings edits and looks at what they set off in the model. The
// fixture's inputs (token, panels, stored settings) are filled in before make(), which builds the
// model from them. Edits then go through change(), and the fixture's records, such as syncs,
// microphones or speechModels, show the effect. Delays run on the virtual clock, so a test moves
// it with advance() instead of waiting. The privacy test alone waits in real time, because its
// requests go to a fake server.
class SettingsChange : public AppModelFixture
{
protected:
    // Signed in with an e-mail, so syncs may be scheduled.
    void makeSignedIn()
    {
        // The token and the stored e-mail both go in before make(), since a model with only one of
        // them still counts as needing a sign-in.
        token = QStringLiteral("tok");
        TesselSettings stored;
        stored.accountEmail = QStringLiteral("a@b.c");
        store(stored);
        make();
    }
};

} // namespace

TEST_F(SettingsChange, EveryAssignmentSavesHandsOnAndSetsTheMicrophone)
{
    make();
    // Construction sets the microphone once already; clearing that record leaves just the
    // assignments below to be counted.
    microphones.clear();
    TesselSettings same = model->settings();
    model->setSettings(same); // nothing changed: saved and handed on all the same
    change([](TesselSettings &s) { s.notationNotes = QStringLiteral("Use \\mathbb{R}."); });
    EXPECT_EQ(SettingsStore(defaults).load(), model->settings());
    EXPECT_EQ(controller().settings(), model->settings());
    // Two assignments give two entries, although neither touched the microphone: the choice is
    // handed on without comparing it to the last one.
    EXPECT_EQ(microphones, QStringList(2, QString()));
    change([](TesselSettings &s) { s.microphoneUID = QStringLiteral("usb-mic"); });
    EXPECT_EQ(microphones.last(), QStringLiteral("usb-mic"));
}

TEST_F(SettingsChange, SyncedDataSchedulesOneSyncThreeSecondsAfterTheLastChange)
{
    makeSignedIn();
    change([](TesselSettings &s) { s.dictionaryWords.append(QStringLiteral("Hilbert")); });
    clock->advance(2);
    change([](TesselSettings &s) {
        s.snippets.append(
            Snippet {QUuid::createUuid(), QStringLiteral("sig"), QStringLiteral("Best")});
    });
    clock->advance(2);
    change([](TesselSettings &s) { s.notationNotes = QStringLiteral("notes"); });
    // The changes fall at 0, 2 and 4 seconds, so this is 6.9, still 2.9 after the last one. A
    // delay counted from the first change would have run out at 3.
    clock->advance(2.9);
    EXPECT_EQ(syncs, 0);
    // Each change was told of when it was made, so the sync stamps it with that moment.
    EXPECT_EQ(accountOperations->notes, 3);
    clock->advance(0.1);
    EXPECT_EQ(syncs, 1);
    // Ten more seconds show that the delay runs out once and does not repeat.
    clock->advance(10);
    EXPECT_EQ(syncs, 1);
}

TEST_F(SettingsChange, NoSyncForOtherFieldsWhileApplyingASyncSignedOutOrWithSyncOff)
{
    makeSignedIn();
    change([](TesselSettings &s) { s.microphoneUID = QStringLiteral("x"); });
    // While this flag is set, a change is taken as the result of a sync. The added word, which
    // would otherwise schedule one, neither does so nor is noted as an edit.
    model->account().setApplyingSync(true);
    change([](TesselSettings &s) { s.dictionaryWords.append(QStringLiteral("a")); });
    model->account().setApplyingSync(false);
    change([](TesselSettings &s) { s.syncAcrossMacs = false; });
    change([](TesselSettings &s) { s.dictionaryWords.append(QStringLiteral("b")); });
    // Five seconds outlast the delay of three, so a sync scheduled by any change above would have
    // shown by now.
    clock->advance(5);
    EXPECT_EQ(syncs, 0);
    // The merged state is not an edit; the word added with sync off is one, kept for later.
    EXPECT_EQ(accountOperations->notes, 1);

    token.reset(); // signed out: the formatter rebuild notices
    model->formatterHolder().makeFormatter();
    // This assignment has two reasons to sync, the switch turned on and a new word, so only the
    // missing session can hold it back.
    change([](TesselSettings &s) {
        s.syncAcrossMacs = true;
        s.dictionaryWords.append(QStringLiteral("c"));
    });
    clock->advance(5);
    EXPECT_EQ(syncs, 0);
}

TEST_F(SettingsChange, TurningSyncOnSyncsAtOnceInsteadOfLater)
{
    makeSignedIn();
    // Sync goes off in an assignment of its own, so that the next one is a real change from off to
    // on.
    change([](TesselSettings &s) { s.syncAcrossMacs = false; });
    change([](TesselSettings &s) {
        s.syncAcrossMacs = true;
        s.dictionaryWords.append(QStringLiteral("Noether"));
    });
    // Settling runs what is due without moving the clock, so a sync seen here had no delay.
    VirtualClock::settle();
    EXPECT_EQ(syncs, 1);
    // The word added in the same assignment must not leave a delayed sync behind; it would come
    // after three seconds.
    clock->advance(5);
    EXPECT_EQ(syncs, 1);
}

TEST_F(SettingsChange, KeyChangesRestartTheHotkeys)
{
    make();
    // Construction starts no hotkeys, so they are started here and the count is taken afterwards.
    // Later differences are then restarts caused by settings.
    model->permissions().startHotkeys();
    const qsizetype starts = hotkeys->starts.size();
    change([](TesselSettings &s) { s.notationNotes = QStringLiteral("n"); });
    EXPECT_EQ(hotkeys->starts.size(), starts);
    change([](TesselSettings &s) { s.talkKey = HotkeyKey::rightControl; });
    EXPECT_EQ(hotkeys->starts.size(), starts + 1);
    EXPECT_EQ(hotkeys->keys, model->settings().hotkeys());
    // An equation-only key equal to the talk key changes no key map.
    change([](TesselSettings &s) { s.equationOnlyKey = HotkeyKey::rightControl; });
    EXPECT_EQ(hotkeys->starts.size(), starts + 1);
    // Now the key differs from the talk key and adds something to the key map, so this is the
    // second restart after the count was taken.
    change([](TesselSettings &s) { s.equationOnlyKey = HotkeyKey::rightShift; });
    EXPECT_EQ(hotkeys->starts.size(), starts + 2);
}

TEST_F(SettingsChange, ShowingTheBarPlacesItHidingItOrdersItOut)
{
    // This has to be set before make() for the presenter to have the pill asserted below.
    panels = true;
    make();
    ASSERT_TRUE(model->presenter().pill());
    change([](TesselSettings &s) { s.showTesselBar = false; });
    EXPECT_FALSE(model->presenter().pill()->panel()->isVisible());
    change([](TesselSettings &s) { s.showTesselBar = true; });
    EXPECT_TRUE(model->presenter().pill()->panel()->isVisible());
    // The second hiding is the telling one: the panel was just seen visible, while the first check
    // would also pass for a panel that had never been shown.
    change([](TesselSettings &s) { s.showTesselBar = false; });
    EXPECT_FALSE(model->presenter().pill()->panel()->isVisible());
}

TEST_F(SettingsChange, RetentionPrunesTheHistory)
{
    make();
    DictationRecord record;
    record.id = QUuid::createUuid();
    // The record is dated at the clock's present moment, so its age is no reason to prune it
    // before the retention changes.
    record.date = clock->date();
    record.output = QStringLiteral("x");
    model->history()->append(record);
    // Without this check the empty history at the end could also mean that the record was never
    // written.
    ASSERT_EQ(model->history()->load().size(), 1);
    change([](TesselSettings &s) { s.historyRetention = HistoryRetention::off; });
    EXPECT_EQ(model->history()->retention(), HistoryRetention::off);
    EXPECT_TRUE(model->history()->load().isEmpty());
}

TEST_F(SettingsChange, LanguageGoesToTheRecognizerAndDropsTheStandInAwayFromEnglish)
{
    make();
    model->speechModel().load();
    clock->advance(1);
    ASSERT_TRUE(model->speechModel().standInActive());
    change([](TesselSettings &s) { s.language = QStringLiteral("de"); });
    EXPECT_EQ(speechModel().languages.last(), QStringLiteral("de"));
    EXPECT_FALSE(model->speechModel().standInActive());
    auto usingStandIn = AsyncTesting::observe(model->speechModel().speech()->usingStandIn());
    VirtualClock::settle();
    EXPECT_FALSE(*usingStandIn->value);

    // Back to English needs the English-only file again: its load brings the stand-in back.
    change([](TesselSettings &s) { s.language = QStringLiteral("en"); });
    EXPECT_FALSE(model->speechModel().standInActive());
    clock->advance(2);
    EXPECT_EQ(speechModel().variant, QStringLiteral("small.en"));
    EXPECT_TRUE(model->speechModel().standInActive());
}

TEST_F(SettingsChange, ALanguageThatNeedsTheOtherFileRebuildsTheRecognizerForIt)
{
    make();
    model->speechModel().load();
    clock->advance(loadSeconds);
    ASSERT_EQ(model->speechModel().state(), ModelState::ready());
    struct Step
    {
        QString language;
        QString file; // the model built after the change
        size_t models; // recognisers built so far
    };
    // The steps run in order on one model. Construction built the first recogniser; "de" needs
    // "small" and makes it two, "fr" and "auto" stay with that file, "en" goes to "small.en" for
    // three, its repeat changes nothing, and the last "auto" returns to "small" for four.
    const Step steps[] = {
        {"de", "small", 2},    {"fr", "small", 2},    {"auto", "small", 2},
        {"en", "small.en", 3}, {"en", "small.en", 3}, {"auto", "small", 4},
    };
    for (const Step &step : steps) {
        const size_t before = speechModels.size();
        change([&](TesselSettings &s) { s.language = step.language; });
        EXPECT_EQ(SpeechModelChoice::fileInUse(model->settings()), step.file)
            << step.language.toStdString();
        EXPECT_EQ(speechModels.size(), step.models) << step.language.toStdString();
        EXPECT_EQ(speechModel().variant, step.file) << step.language.toStdString();
        EXPECT_EQ(speechModel().languages.last(), step.language) << step.language.toStdString();
        // Only steps that changed the file get here; for the others the ready recogniser is kept
        // and just told the language.
        if (speechModels.size() > before) {
            // The other file loads with the same progress as any model, from the start.
            EXPECT_EQ(model->speechModel().state(), ModelState::downloading(0));
            // The test calls load() only before the steps, so this one load of the new recogniser
            // was started by the settings change.
            EXPECT_EQ(speechModel().loads, 1);
            // The controller must be given the new speech object as well, or it would go on
            // transcribing with the replaced one.
            EXPECT_EQ(controller().transcriber(), model->speechModel().speech());
            clock->advance(loadSeconds);
            EXPECT_EQ(model->speechModel().state(), ModelState::ready());
        }
    }

    // A new variant and a new language in one assignment build one recogniser.
    change([](TesselSettings &s) {
        // The chosen name and the language together decide the file: "base.en" with German becomes
        // "base". Handling the two fields one after the other could build a recogniser for each.
        s.whisperModel = QStringLiteral("base.en");
        s.language = QStringLiteral("de");
    });
    EXPECT_EQ(speechModels.size(), 5u);
    EXPECT_EQ(speechModel().variant, QStringLiteral("base"));
    EXPECT_EQ(speechModel().loads, 1);
}

TEST_F(SettingsChange, OnlyAnotherLanguageWaitsForTheModelWhileItIsNotReady)
{
    make();
    model->speechModel().load();
    // A model that is still loading is no reason to wait as long as the language is English.
    EXPECT_FALSE(SpeechModelChoice::waitsForModel(model->settings(), model->speechModel().state()));
    change([](TesselSettings &s) { s.language = QStringLiteral("de"); });
    EXPECT_TRUE(SpeechModelChoice::waitsForModel(model->settings(), model->speechModel().state()));
    clock->advance(loadSeconds);
    EXPECT_FALSE(SpeechModelChoice::waitsForModel(model->settings(), model->speechModel().state()));
}

TEST_F(SettingsChange, WordsAndBiasingRenewTheVocabularyPrompt)
{
    make();
    // Construction has already given a prompt, so changes are counted from here.
    const size_t before = speechModel().prompts.size();
    change([](TesselSettings &s) { s.notationNotes = QStringLiteral("n"); });
    EXPECT_EQ(speechModel().prompts.size(), before);
    change([](TesselSettings &s) { s.dictionaryWords.append(QStringLiteral("Riemann")); });
    ASSERT_EQ(speechModel().prompts.size(), before + 1);
    ASSERT_TRUE(speechModel().prompts.back());
    EXPECT_TRUE(speechModel().prompts.back()->contains(QStringLiteral("Riemann")));
    change([](TesselSettings &s) { s.vocabularyBiasing = false; });
    // Switching biasing off passes on an explicit empty optional, which replaces the prompt with
    // "Riemann" instead of leaving it in force.
    EXPECT_EQ(speechModel().prompts.back(), std::nullopt);
}

TEST_F(SettingsChange, FormatterRebuiltOnlyForItsModelOrADifferentServiceAddress)
{
    make();
    struct Case
    {
        const char *name;
        std::function<void(TesselSettings &)> edit;
        bool rebuilt;
    };
    // The cases share one model, so each edit comes on top of the earlier ones. The two addresses
    // that cannot be used leave the service address in effect as it was, and with it the
    // formatter.
    const std::vector<Case> cases {
        {"notes", [](TesselSettings &s) { s.notationNotes = QStringLiteral("n"); }, false},
        {"words", [](TesselSettings &s) { s.dictionaryWords.append(QStringLiteral("w")); }, false},
        {"model", [](TesselSettings &s) { s.formatterModel = QStringLiteral("other"); }, true},
        {"unparsable", [](TesselSettings &s) { s.serverURLOverride = QStringLiteral("::"); },
         false},
        {"unparsable2", [](TesselSettings &s) { s.serverURLOverride = QStringLiteral("nope"); },
         false},
        {"address",
         [](TesselSettings &s) { s.serverURLOverride = QStringLiteral("https://example.com/"); },
         true},
    };
    for (const Case &c : cases) {
        // The comparison asks whether the controller holds another formatter, not whether the two
        // behave alike.
        const auto before = controller().formatter();
        change(c.edit);
        EXPECT_EQ(controller().formatter() != before, c.rebuilt) << c.name;
    }
}

TEST_F(SettingsChange, WhisperModelChangeRebuildsTheRecognizer)
{
    make();
    change([](TesselSettings &s) { s.whisperModel = QStringLiteral("tiny.en"); });
    // One recogniser comes from construction and one from the change.
    EXPECT_EQ(speechModels.size(), 2u);
    EXPECT_EQ(speechModel().variant, QStringLiteral("tiny.en"));
    // The replacement starts loading by itself, without a call to load() from the test.
    EXPECT_EQ(speechModel().loads, 1);
    EXPECT_EQ(model->speechModel().state(), ModelState::downloading(0));
}

TEST_F(SettingsChange, PrivacyChoicesGoToTheService)
{
    FakeParloServer server;
    // Signing in creates the account on the server and yields its token; both this and the address
    // below must be in place before make().
    token = server.signIn(QStringLiteral("a@b.c"));
    TesselSettings stored;
    stored.serverURLOverride = server.baseURL().toString();
    store(stored);
    make();
    FakeParloServer::Account *account = server.account(QStringLiteral("a@b.c"));
    ASSERT_TRUE(account);

    change([](TesselSettings &s) { s.eighteenOrOlder = true; }); // answered the first time
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return account->eighteenOrOlder.has_value(); }));
    EXPECT_EQ(account->eighteenOrOlder, true);
    // The service keeps the opposite of the setting: a sale that is allowed is sent as doNotSell
    // false, and turning it off below is sent as true.
    EXPECT_EQ(account->doNotSell, false);

    change([](TesselSettings &s) { s.allowDataSale = false; });
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return account->doNotSell == true; }));

    // Without a session nothing is sent.
    token.reset();
    change([](TesselSettings &s) { s.allowDataSale = true; });
    // The condition is never met, so this just runs the event loop for its full time, giving a
    // request that should not exist the chance to arrive.
    AsyncTesting::runUntil([] { return false; }, 300);
    // Had the last change been sent, this would have become false.
    EXPECT_EQ(account->doNotSell, true);
}

TEST_F(SettingsChange, ResettingTheBarForgetsItsPlaceAndPlacesItAgain)
{
    panels = true;
    TesselSettings stored;
    // A placement with default values is still a stored placement, unlike an empty optional, so
    // the reset has something to forget.
    stored.barPlacement = BarPlacement {};
    store(stored);
    make();
    model->presenter().resetBarPosition();
    EXPECT_EQ(model->settings().barPlacement, std::nullopt);
    // Loading from the store again shows that the reset was saved and not just made in memory.
    EXPECT_EQ(SettingsStore(defaults).load().barPlacement, std::nullopt);
}
