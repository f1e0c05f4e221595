// The formatter holder: what formats for each account state, the newest question about it, the
// keychain's reads when the keyring is silent, and saving the Gemini key.

#include "Model/FormatterHolder.h"

#include "FormatterProbe.h"
#include "Model/AccountModel.h"
#include "Model/SettingsHolder.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountOperations.h"
#include "Support/FakeHttpServer.h"
#include "Support/FakeKeychain.h"
#include "Support/NetworkSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Formatting = FormatterHolder::Formatting;

namespace {

class FormatterHolderTest : public ::testing::Test
{
protected:
    FormatterHolderTest()
    {
        keychain->clock = clock;
        account.setOperations(operations);
        // The service the tests ask, never the built-in one of the machine.
        TesselSettings settings = settingsHolder.settings();
        settings.serverURLOverride = service.url().toString();
        settingsHolder.set(settings);
    }

    ~FormatterHolderTest() override
    {
        holder.reset();
        account.setOperations(nullptr);
        VirtualClock::settle();
    }

    FormatterHolder &make()
    {
        holder.reset();
        holder
            = std::make_unique<FormatterHolder>(settingsHolder, account, keychain, network, clock);
        QObject::connect(holder.get(), &FormatterHolder::replaced, [this] { ++replaced; });
        QObject::connect(
            holder.get(), &FormatterHolder::keyInstalled,
            [this](const std::optional<QString> &key) { installedKeys.push_back(key); });
        QObject::connect(holder.get(), &FormatterHolder::flash,
                         [this](const QString &message, const QString &) { flashes << message; });
        return *holder;
    }

    void signIn()
    {
        TesselSettings settings = settingsHolder.settings();
        settings.accountEmail = QStringLiteral("ada@example.org");
        settingsHolder.set(settings);
        keychain->token = QStringLiteral("tok");
    }

    QTemporaryDir folder;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<QNetworkAccessManager> network = NetworkSession::make();
    FakeHttpServer service;
    CorrectionStore corrections {folder.path()};
    SettingsHolder settingsHolder {TesselSettings()};
    AccountModel account {settingsHolder, corrections};
    std::shared_ptr<FakeAccountOperations> operations = std::make_shared<FakeAccountOperations>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::unique_ptr<FormatterHolder> holder;
    int replaced = 0;
    std::vector<std::optional<QString>> installedKeys;
    QStringList flashes;
};

struct Route
{
    const char *name;
    std::optional<QString> token;
    std::optional<QString> storedKey;
    std::optional<QString> foundKey; // the environment's or a ".env" file's
    std::optional<Json> health; // the service's answer, asked only when signed in
    Formatting formatting;
    QString inUse; // empty: the sentence that says how to turn formatting on
    bool modelServer;
    bool throughService;
    QByteArray geminiKey; // the key a Gemini request carries
};

class FormattingRoute : public FormatterHolderTest, public ::testing::WithParamInterface<Route>
{ };

void PrintTo(const Route &route, std::ostream *out)
{
    *out << route.name;
}

} // namespace

// Signed in, the service formats (with Gemini or a model server named in its file, or not at
// all); signed out, the user's own key formats, or nothing does.
TEST_P(FormattingRoute, SaysWhatFormatsAndBuildsItsClient)
{
    const Route &route = GetParam();
    if (route.token)
        signIn();
    keychain->token = route.token;
    keychain->storedKey = route.storedKey;
    keychain->foundKey = route.foundKey;
    if (route.health)
        service.enqueue(QStringLiteral("/v1/health"), FakeHttpServer::json(200, *route.health));
    FormatterHolder &formatting = make();

    const bool signedIn = route.throughService;
    EXPECT_EQ(account.signedIn(), signedIn);
    EXPECT_EQ(formatting.hasAPIKey(), signedIn || !route.geminiKey.isEmpty());
    for (const auto &formatter : {formatting.formatter(), formatting.makeFormatter()}) {
        EXPECT_EQ(FormatterProbe::throughService(*formatter), route.throughService);
        if (!route.throughService) {
            EXPECT_EQ(FormatterProbe::geminiKeyOf(*formatter), route.geminiKey);
        }
    }

    formatting.refreshFormatting();
    ASSERT_TRUE(
        AsyncTesting::runUntil([&] { return formatting.formatting() != Formatting::unknown; }));
    EXPECT_EQ(formatting.formatting(), route.formatting);
    EXPECT_EQ(formatting.formatterInUse(),
              route.inUse.isEmpty() ? FormatterHolder::howToTurnOnFormatting() : route.inUse);
    EXPECT_EQ(formatting.formatterIsModelServer(), route.modelServer);
    EXPECT_EQ(service.received(QStringLiteral("/v1/health")).size(), route.health ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    FormatterHolder, FormattingRoute,
    ::testing::Values(
        Route {"signedInGemini",
               QStringLiteral("tok"),
               {},
               {},
               Json {{"ok", true}, {"model", "gemini"}},
               Formatting::on,
               QStringLiteral("Gemini (gemini-3.5-flash-lite), through the Parlo service"),
               false,
               true,
               {}},
        Route {"signedInModelServer",
               QStringLiteral("tok"),
               QStringLiteral("k1"),
               {},
               Json {{"ok", true}, {"model", "openai"}},
               Formatting::on,
               QStringLiteral("Your model server, through the Parlo service"),
               true,
               true,
               {}},
        Route {"signedInNoModel",
               QStringLiteral("tok"),
               {},
               {},
               Json {{"ok", true}, {"model", "none"}},
               Formatting::off,
               {},
               false,
               true,
               {}},
        Route {"storedKey",
               {},
               QStringLiteral("k1"),
               {},
               {},
               Formatting::on,
               QStringLiteral("Gemini (gemini-3.5-flash-lite), with your own key"),
               false,
               false,
               "k1"},
        Route {"keyFromEnvironment",
               {},
               {},
               QStringLiteral("k2"),
               {},
               Formatting::on,
               QStringLiteral("Gemini (gemini-3.5-flash-lite), with your own key"),
               false,
               false,
               "k2"},
        Route {"emptyToken",
               QString(),
               QStringLiteral("k1"),
               {},
               {},
               Formatting::on,
               QStringLiteral("Gemini (gemini-3.5-flash-lite), with your own key"),
               false,
               false,
               "k1"},
        Route {"nothing", {}, {}, {}, {}, Formatting::off, {}, false, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The service is asked again after a change; an answer to the question before, arriving later,
// changes nothing.
TEST_F(FormatterHolderTest, TheNewestQuestionWinsOverAnOlderAnswer)
{
    signIn();
    auto older = std::make_unique<FakeHttpServer>();
    older->enqueue(QStringLiteral("/v1/health"), FakeHttpServer::hang());
    TesselSettings settings = settingsHolder.settings();
    settings.serverURLOverride = older->url().toString();
    settingsHolder.set(settings);
    FormatterHolder &formatting = make();
    int finished = 0;
    QObject::connect(network.get(), &QNetworkAccessManager::finished, [&] { ++finished; });
    formatting.refreshFormatting();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return older->hanging() == 1; }));

    service.enqueue(QStringLiteral("/v1/health"),
                    FakeHttpServer::json(200, Json {{"ok", true}, {"model", "openai"}}));
    // Another server: the holder follows it and asks again by itself.
    settings.serverURLOverride = service.url().toString();
    settingsHolder.set(settings);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return formatting.formatting() == Formatting::on; }));

    // The older question now ends, unanswered: what the newer one found stands.
    older.reset();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return finished == 2; }));
    AsyncTesting::runUntil([] { return false; }, 200);
    EXPECT_EQ(formatting.formatting(), Formatting::on);
    EXPECT_EQ(formatting.formatterInUse(),
              QStringLiteral("Your model server, through the Parlo service"));
    EXPECT_TRUE(formatting.formatterIsModelServer());
}

// A keyring silent at start: the account says why it is signed out, the bar says so once, and
// when the keyring answers the keychain is read again and its items take effect.
TEST_F(FormatterHolderTest, AKeyringSilentAtStartIsReadAgainWhenItAnswers)
{
    signIn();
    keychain->storedKey = QStringLiteral("AIza-kept");
    keychain->answers = false;
    keychain->readSeconds = 2;
    FormatterHolder &formatting = make();
    int windowsDone = 0;
    QObject::connect(&account, &AccountModel::signInWindowDone, [&] { ++windowsDone; });
    EXPECT_FALSE(account.signedIn());
    EXPECT_FALSE(formatting.hasAPIKey());
    EXPECT_EQ(account.accountError(), FormatterHolder::keyringNotAnsweringMessage());

    formatting.start();
    clock->advance(2);
    VirtualClock::settle();
    EXPECT_EQ(keychain->reads, 1);
    EXPECT_FALSE(account.signedIn());
    EXPECT_EQ(replaced, 0);
    formatting.remindKeyringSilent();
    EXPECT_EQ(flashes, QStringList {QStringLiteral("The keyring isn’t answering")});

    keychain->answers = true;
    ASSERT_TRUE(keychain->listener);
    keychain->listener(); // as the keyring's own thread calls it
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return keychain->reads == 2; }));
    clock->advance(2);
    VirtualClock::settle();
    EXPECT_TRUE(account.signedIn());
    EXPECT_TRUE(formatting.hasAPIKey());
    EXPECT_FALSE(account.accountError());
    EXPECT_TRUE(FormatterProbe::throughService(*formatting.formatter()));
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(installedKeys, (std::vector {std::optional(QStringLiteral("AIza-kept"))}));
    EXPECT_EQ(windowsDone, 1);
    AsyncTesting::runUntil([&] { return operations->refreshes == 1; });
    EXPECT_EQ(operations->refreshes, 1);
    EXPECT_EQ(flashes.size(), 1);
}

// The keychain refuses the key: nothing is stored and the answer says so, and the formatter is
// built again for what the keychain holds; a later save that is taken formats with the key.
TEST_F(FormatterHolderTest, ASaveTheKeychainRefusesStoresNothing)
{
    FormatterHolder &formatting = make();
    EXPECT_FALSE(formatting.hasAPIKey());
    keychain->refusesSave = true;
    const auto refused = AsyncTesting::observe(formatting.saveAPIKey(QStringLiteral("AIza-new")));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return refused->ended; }));
    EXPECT_EQ(refused->value, false);
    EXPECT_EQ(keychain->saves, 1);
    EXPECT_EQ(keychain->storedKey, std::nullopt);
    EXPECT_FALSE(formatting.hasAPIKey());
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(formatting.formatting(), Formatting::off);

    keychain->refusesSave = false;
    const auto taken = AsyncTesting::observe(formatting.saveAPIKey(QStringLiteral(" AIza-new\t")));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return taken->ended; }));
    EXPECT_EQ(taken->value, true);
    EXPECT_EQ(keychain->storedKey, QStringLiteral("AIza-new"));
    EXPECT_TRUE(formatting.hasAPIKey());
    EXPECT_EQ(FormatterProbe::geminiKeyOf(*formatting.formatter()), "AIza-new");
    EXPECT_EQ(formatting.formatting(), Formatting::on);
    EXPECT_EQ(installedKeys.back(), std::optional(QStringLiteral("AIza-new")));
}
