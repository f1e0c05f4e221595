// Construction and wiring of the application model: the account route of the formatter, the
// controller's host and signals, and the subscriptions.

#include "AppModelFixture.h"
#include "FormatterProbe.h"

#include "Account/SampleUploader.h"
#include "Formatting/LLMFormatter.h"
#include "Model/ModelDictationHost.h"
#include "Speech/StandInTranscriber.h"
#include "Store/HistoryStore.h"
#include "Support/FakeParloServer.h"
#include "Support/FakeSessionTokenStore.h"
#include "Support/FakeWebSignIn.h"

#include <QThread>
#include <QWidget>
#include <thread>

namespace {

// One state of the account and its keys, with the formatter expected for it. A non-empty token
// sends requests through the service even when a key is stored; without one the client uses the
// stored key or the found key directly. An empty token counts as no token.
struct Route
{
    const char *name;
    std::optional<QString> token;
    std::optional<QString> storedKey;
    std::optional<QString> foundKey; // environment or ".env"
    bool signedIn;
    // A session is enough for this flag: the row "tokenOnly" expects true without any key.
    bool hasAPIKey;
    bool throughService;
    QByteArray geminiKey; // the key header of a Gemini request
};

class FormatterRoute : public AppModelFixture, public ::testing::WithParamInterface<Route>
{ };

} // namespace

TEST_P(FormatterRoute, PicksTheClientForTheAccountState)
{
    const Route &route = GetParam();
    // All three inputs are set before make(), because construction already picks the first
    // formatter from them.
    token = route.token;
    storedKey = route.storedKey;
    foundKey = route.foundKey;
    make();

    // At construction and on a later call alike.
    for (const auto &formatter :
         {controller().formatter(), model->formatterHolder().makeFormatter()}) {
        // A cast to a reference throws when the formatter is of another type, so a wrong client
        // fails the test here.
        const auto &llm = dynamic_cast<const LLMFormatter &>(*formatter);
        EXPECT_EQ(FormatterProbe::throughService(*formatter), route.throughService);
        // The key is compared only on the direct route; rows that go through the service leave it
        // empty.
        if (!route.throughService) {
            EXPECT_EQ(FormatterProbe::geminiKeyOf(*formatter), route.geminiKey);
        }
        EXPECT_EQ(llm.model, model->settings().formatterModel);
    }
    EXPECT_EQ(model->account().signedIn(), route.signedIn);
    EXPECT_EQ(model->formatterHolder().hasAPIKey(), route.hasAPIKey);
}

// The rows run through the precedence: "tokenAndKey" ignores "k1" in favour of the session, while
// "emptyToken" falls back to it. With "nothing" there is still a formatter, a direct one with an
// empty key. The last argument turns each row's name into part of the test name, so names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    AppModel, FormatterRoute,
    ::testing::Values(
        Route {"tokenOnly", QStringLiteral("tok"), {}, {}, true, true, true, {}},
        Route {
            "tokenAndKey", QStringLiteral("tok"), QStringLiteral("k1"), {}, true, true, true, {}},
        Route {"storedKey", {}, QStringLiteral("k1"), {}, false, true, false, "k1"},
        Route {"keyFromEnvironment", {}, {}, QStringLiteral("k2"), false, true, false, "k2"},
        Route {"emptyToken", QString(), QStringLiteral("k1"), {}, false, true, false, "k1"},
        Route {"nothing", {}, {}, {}, false, false, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppModelFixture, SigningInLaterMovesTheRouteAndAnnouncesTheFlags)
{
    make();
    int signedInChanges = 0;
    QObject::connect(&model->account(), &AccountModel::signedInChanged, [&] { ++signedInChanges; });
    // Changing the token tells the model nothing; it is making a formatter that reads it and
    // brings the flags up to date.
    token = QStringLiteral("tok");
    const auto formatter = model->formatterHolder().makeFormatter();
    EXPECT_TRUE(model->account().signedIn());
    EXPECT_TRUE(model->formatterHolder().hasAPIKey());
    EXPECT_EQ(signedInChanges, 1);
    model->formatterHolder().makeFormatter();
    EXPECT_EQ(signedInChanges, 1); // unchanged values are not announced again
}

TEST_F(AppModelFixture, StartsWithTheStoredSettingsAndTheirCollaborators)
{
    TesselSettings stored;
    stored.whisperModel = QStringLiteral("base.en");
    stored.microphoneUID = QStringLiteral("alsa_input.usb");
    stored.historyRetention = HistoryRetention::off;
    stored.dictionaryWords = {QStringLiteral("Lagrangian")};
    store(stored);
    make();

    EXPECT_EQ(model->settings(), stored);
    EXPECT_EQ(controller().settings(), stored);
    EXPECT_EQ(speechModel().variant, QStringLiteral("base.en"));
    // The first prompt is the one from construction, so the stored words must already be in it.
    // The assertion guards the access to the optional below.
    ASSERT_TRUE(speechModel().prompts.front());
    EXPECT_TRUE(speechModel().prompts.front()->contains(QStringLiteral("Lagrangian")));
    // A list of exactly one entry also shows that construction sets the microphone just once.
    EXPECT_EQ(microphones, QStringList {QStringLiteral("alsa_input.usb")});
    EXPECT_EQ(model->history()->retention(), HistoryRetention::off);
    EXPECT_EQ(controller().corrections(), model->corrections());
    EXPECT_EQ(controller().transcriber(), model->speechModel().speech());
    EXPECT_EQ(controller().speaker(), speaker);
    EXPECT_EQ(controller().muter(), muter);
    EXPECT_EQ(controller().editWatcher(), watcher);
    EXPECT_EQ(model->speechModel().state(), ModelState::notLoaded());
    EXPECT_FALSE(model->permissions().microphoneGranted());
    EXPECT_FALSE(model->permissions().accessibilityGranted());
    EXPECT_FALSE(model->permissions().hotkeysActive());
    EXPECT_EQ(model->presenter().barSymbol(), QStringLiteral("character.book.closed.fill"));
    EXPECT_FALSE(model->updater().controller());
    // Construction reads no permission and starts nothing.
    EXPECT_EQ(permissions->accessibilityReads, 0);
    EXPECT_TRUE(hotkeys->starts.isEmpty());
    // The recogniser exists after construction, but loading waits for a call to load().
    EXPECT_EQ(speechModel().loads, 0);
}

TEST_F(AppModelFixture, VocabularyBiasingOffGivesNoPrompt)
{
    TesselSettings stored;
    stored.vocabularyBiasing = false;
    store(stored);
    make();
    // The recogniser is told explicitly that there is no prompt; front() relies on that call
    // having been made.
    EXPECT_EQ(speechModel().prompts.front(), std::nullopt);
}

TEST_F(AppModelFixture, OpensAtLoginReadsTheLoginItem)
{
    loginItem->enabled = true;
    make();
    EXPECT_TRUE(model->loginItem().opensAtLogin());
}

TEST_F(AppModelFixture, EnvironmentQuestionsAskEveryTime)
{
    make();
    // The reference owns nothing and stays valid because the controller keeps its host throughout
    // the test.
    DictationHost &c = *controller().host();
    // Going to false and back to true shows that neither answer is remembered from an earlier
    // call.
    for (const bool trusted : {true, false, true}) {
        permissions->accessibility = trusted;
        EXPECT_EQ(c.canType(), trusted);
    }
    for (const bool denied : {false, true}) {
        permissions->denied = denied;
        EXPECT_EQ(c.microphoneDenied(), denied);
    }
    for (const bool secure : {false, true}) {
        passwordField = secure;
        EXPECT_EQ(c.passwordFieldFocused(), secure);
    }
}

// Setup's key page: a press only tests the key while the page is shown, and never once it has
// gone.
TEST_F(AppModelFixture, APressTestsTheKeyOnlyWhileTheKeyPageIsShown)
{
    make();
    DictationHost &host = *controller().host();
    EXPECT_FALSE(host.testingKey());
    {
        QWidget page;
        model->dictationHost().testKeyOn(&page);
        // Naming the page is not enough; it has not been shown yet.
        EXPECT_FALSE(host.testingKey());
        page.show();
        EXPECT_TRUE(host.testingKey());
        page.hide();
        EXPECT_FALSE(host.testingKey());
        // The page is shown again so that it is still visible when the block ends. The last answer
        // then depends on its destruction and not on hide(), and the host must not keep using a
        // page that is gone.
        page.show();
        EXPECT_TRUE(host.testingKey());
    }
    EXPECT_FALSE(host.testingKey());
}

TEST_F(AppModelFixture, SignInNeededWithoutTokenOrWithoutAccountEmail)
{
    struct Case
    {
        std::optional<QString> token;
        std::optional<QString> email;
        bool needed;
    };
    // The four rows cover each combination of token and e-mail; only both together make a sign-in
    // unnecessary.
    for (const Case &c : {Case {{}, {}, true}, Case {{}, QStringLiteral("a@b.c"), true},
                          Case {QStringLiteral("t"), {}, true},
                          Case {QStringLiteral("t"), QStringLiteral("a@b.c"), false}}) {
        token = c.token;
        TesselSettings stored;
        stored.accountEmail = c.email;
        store(stored);
        // Each row builds a new model, since the token and the stored e-mail have to be there
        // before construction.
        make();
        EXPECT_EQ(model->account().needsSignIn(), c.needed);
        // The controller asks its host and not the account, so both must give the same answer.
        EXPECT_EQ(controller().host()->signInNeeded(), c.needed);
    }
}

TEST_F(AppModelFixture, SpeechReadyWhenTheModelIsReadyOrTheSystemRecognizerStandsIn)
{
    loadSeconds = 10;
    make();
    EXPECT_FALSE(controller().host()->speechReady()); // not loaded, nobody standing in

    model->speechModel().load(); // not on disk, English: the system recogniser prepares (1 s)
    EXPECT_FALSE(controller().host()->speechReady());
    clock->advance(1);
    EXPECT_TRUE(model->speechModel().standInActive());
    EXPECT_EQ(model->speechModel().state().kind(), ModelState::Kind::downloading);
    EXPECT_TRUE(controller().host()->speechReady());

    clock->advance(9);
    EXPECT_EQ(model->speechModel().state(), ModelState::ready());
    EXPECT_FALSE(model->speechModel().standInActive());
    EXPECT_TRUE(controller().host()->speechReady());

    // Without the model the host lets dictation go on.
    const std::shared_ptr<DictationHost> host = controller().host();
    // The shared pointer keeps the host alive after the model, so the host has to notice that the
    // model is gone before asking it anything.
    model.reset();
    EXPECT_TRUE(host->speechReady());
}

TEST_F(AppModelFixture, SignInWindowOpensOnlyAfterSetup)
{
    make();
    int opened = 0;
    QObject::connect(model.get(), &AppModel::signInWindowWanted, [&] { ++opened; });
    emit controller().signInWanted();
    EXPECT_EQ(opened, 0);
    // The same connection passes the next request on, so the flag is looked at when the request
    // comes and not when the model is wired.
    change([](TesselSettings &s) { s.hasCompletedOnboarding = true; });
    emit controller().signInWanted();
    EXPECT_EQ(opened, 1);
}

TEST_F(AppModelFixture, HotkeyEventsDriveTheController)
{
    // Session, e-mail and a loaded model are all prepared, so that neither a needed sign-in nor
    // unready speech stands in the way of the press.
    token = QStringLiteral("tok");
    TesselSettings stored;
    stored.accountEmail = QStringLiteral("a@b.c");
    store(stored);
    make();
    model->speechModel().load();
    clock->advance(loadSeconds);
    hotkeys->send(HotkeyEvent::pressed(DictationMode::autoDetect));
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(controller().state().kind(), DictationState::Kind::recording);

    // The model gone, the source's callbacks are dropped.
    model.reset();
    // The fixture still holds the event source after the model has ended. Callbacks left in it
    // would run into destroyed objects.
    EXPECT_FALSE(hotkeys->onEvent);
    EXPECT_FALSE(hotkeys->onWrongSide);
}

TEST_F(AppModelFixture, UpdaterHasAControllerOnlyWhenBothValuesAreSet)
{
    // One value without the other counts as not configured, whichever of the two is missing.
    EXPECT_FALSE(Updater(QStringLiteral("https://example.com/feed"), QString()).controller());
    EXPECT_FALSE(Updater(QString(), QStringLiteral("key")).controller());
    EXPECT_TRUE(
        Updater(QStringLiteral("https://example.com/feed"), QStringLiteral("key")).controller());
    EXPECT_FALSE(Updater().controller()); // the build configures none
}

// --- Shared samples ---

class SharedSamples : public AppModelFixture
{
protected:
    // Gives a model with a session on the fake server, whose address is stored as the override so
    // that uploads go there. Passing false leaves out the consent to share but keeps the session.
    void makeSignedIn(bool share = true)
    {
        token = server.signIn(QStringLiteral("a@b.c"));
        TesselSettings stored;
        stored.accountEmail = QStringLiteral("a@b.c");
        stored.shareDictations = share;
        stored.serverURLOverride = server.baseURL().toString();
        store(stored);
        make();
    }

    // A fix of a result: the model learns from it and records it as a sample.
    void fixResult()
    {
        DictationRecord record;
        record.output = QStringLiteral("The cat sat.");
        record.transcript = QStringLiteral("the cat sat");
        // The fix differs from the output in one word, "cat" becoming "dog"; the whole corrected
        // sentence is what later reaches the service.
        model->learner().learn(record, QStringLiteral("The dog sat."));
    }

    // Follows the pointer unchecked, so the model must have been made and must have an uploader.
    SampleUploader &uploader() { return *model->account().samples(); }

    FakeParloServer server;
};

TEST_F(SharedSamples, AFixReachesTheServiceUnderTheSignedInAccount)
{
    makeSignedIn();
    ASSERT_TRUE(model->account().samples());
    // The controller and the account must share one uploader, or samples would wait in a queue
    // that the account does not control.
    EXPECT_EQ(controller().samples(), model->account().samples());
    fixResult();
    EXPECT_EQ(uploader().waitingCount(), 1);

    // The virtual clock only brings the upload due. The request itself needs the event loop, hence
    // the waits in real time below.
    clock->advance(uploader().delaySeconds);
    FakeParloServer::Account *account = server.account(QStringLiteral("a@b.c"));
    ASSERT_TRUE(account);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return account->samples.size() == 1; }));
    EXPECT_EQ(account->samples.front().value("corrected", std::string()), "The dog sat.");
    // The queue empties separately from the sample's arrival at the server, so it gets a wait of
    // its own.
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return uploader().waitingCount() == 0; }));
}

TEST_F(SharedSamples, NothingIsKeptWithoutConsentOrSession)
{
    makeSignedIn(false);
    fixResult();
    EXPECT_EQ(uploader().waitingCount(), 0);

    // Now the other half is missing: consent is given but there is no session, and that alone must
    // keep the fix out of the queue.
    token.reset();
    change([](TesselSettings &s) { s.shareDictations = true; });
    fixResult();
    EXPECT_EQ(uploader().waitingCount(), 0);
}

TEST_F(SharedSamples, TurningSharingOffOrSigningOutForgetsWhatWaits)
{
    makeSignedIn();
    fixResult();
    change([](TesselSettings &s) { s.shareDictations = false; });
    EXPECT_EQ(uploader().waitingCount(), 0);
    // The pending upload is dropped along with the samples, not left to run later on an empty
    // queue.
    EXPECT_FALSE(uploader().delayedUploadPending());

    change([](TesselSettings &s) { s.shareDictations = true; });
    fixResult();
    // Exactly one waits, the new fix: turning sharing on again does not bring back what was
    // forgotten.
    ASSERT_EQ(uploader().waitingCount(), 1);
    token.reset(); // signed out: the next formatter finds no session
    controller().setFormatter(model->formatterHolder().makeFormatter());
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_EQ(uploader().waitingCount(), 0);

    // Both the upload delay and some real time pass, so an upload still under way would have
    // reached the account by the check below.
    clock->advance(uploader().delaySeconds);
    AsyncTesting::runUntil([] { return false; }, 300);
    EXPECT_TRUE(server.account(QStringLiteral("a@b.c"))->samples.empty());
}

// --- The account session ---

class ModelAccount : public AppModelFixture
{
protected:
    // Builds the model with an account session of its own in place of the fixture's ready-made
    // account operations. The services are changed before they are moved into the model, which is
    // why make() is not used here.
    void makeWithSession()
    {
        tokens->token = server.signIn(QStringLiteral("a@b.c"));
        TesselSettings stored;
        stored.accountEmail = QStringLiteral("a@b.c");
        stored.serverURLOverride = server.baseURL().toString();
        store(stored);
        AppServices s = services();
        // The keychain and the session read the same token store, so a token that the session
        // removes is also gone for the formatter and for the signed-in flag.
        keychain->tokens = tokens;
        // The fixture's account operations are cleared, leaving the session set up below as the
        // model's account.
        s.account.reset();
        s.accountSession = AccountModel::SessionSetup {tokens,
                                                       std::make_shared<FakeWebSignIn>(network),
                                                       folder.filePath(QStringLiteral("data")),
                                                       defaults,
                                                       {}};
        model = std::make_unique<AppModel>(std::move(s));
    }

    FakeParloServer server;
    // Held by the test as well, so that it can see what the session did to the token.
    std::shared_ptr<FakeSessionTokenStore> tokens = std::make_shared<FakeSessionTokenStore>();
};

TEST_F(ModelAccount, TheSessionsAnswersBecomeTheModelsState)
{
    makeWithSession();
    EXPECT_TRUE(model->account().signedIn());
    bool done = false;
    // The lambda takes its values as parameters because those live in the coroutine's frame, while
    // captures would end with the temporary lambda at the first suspension. The flag is passed by
    // reference and is waited for below, before it goes out of scope.
    Async::detach([](AppModel *m, bool &done) -> QCoro::Task<> {
        co_await m->account().refreshAccount();
        done = true;
    }(model.get(), done));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return done; }));
    // The status is optional, so it is checked before its e-mail is read.
    ASSERT_TRUE(model->account().accountStatus());
    EXPECT_EQ(model->account().accountStatus()->email, QStringLiteral("a@b.c"));
}

TEST_F(ModelAccount, ARevokedSessionSignsTheModelOut)
{
    makeWithSession();
    // The refusal must be queued before the refresh, whose request it answers in place of the
    // account's data.
    server.enqueue(QStringLiteral("/v1/me"),
                   FakeParloServer::refusal(401, "unauthorized", "Your session has ended."));
    bool done = false;
    Async::detach([](AppModel *m, bool &done) -> QCoro::Task<> {
        co_await m->account().refreshAccount();
        done = true;
    }(model.get(), done));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return done; }));
    // The session itself removes the token from the store; the test never touches it. The model's
    // flags must then follow without a new formatter being asked for here.
    EXPECT_FALSE(tokens->token);
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_TRUE(model->account().needsSignIn());
}
