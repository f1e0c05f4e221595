// The Models tab's key field against the headless desktop's real keyring.
#include "Windows/SettingsModels.h"

#include "MainWindowFixture.h"
#include "Model/SecretKeychain.h"
#include "Store/KeychainCopy.h"
#include "Store/KeychainStore.h"
#include "Support/AsyncTesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Runs the key field against a keyring that outlives each test, so the stored key is cleared
// before and after. Keyring answers arrive later: the helpers wait for the model's first read and
// for the tab's own lookup before a test looks at either.
class ModelSettingsDesktopTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        // This flag is static and shared by the tests, so it is reset first; while it is set, the
        // clearing save below would be refused.
        KeychainStore::disabled = false;
        ASSERT_TRUE(KeychainStore::saveAPIKey(QString()));
    }
    void TearDown() override { EXPECT_TRUE(KeychainStore::saveAPIKey(QString())); }

    // The model on the real keyring, through the application's keychain, once its first read
    // of the keyring has ended.
    void makeOnKeyring()
    {
        AppServices s = services();
        // The other services stay the fixture's doubles; just the keychain is exchanged for one
        // that talks to the keyring.
        s.keychain = std::make_shared<SecretKeychain>(std::make_shared<KeychainCopy>());
        // Ends any earlier model before the next is built, so the two do not exist side by side.
        model.reset();
        model = std::make_unique<AppModel>(std::move(s));
        const auto read = AsyncTesting::observe(model->formatterHolder().readFinished());
        ASSERT_TRUE(AsyncTesting::runUntil([&read] { return read->ended; }, 15000));
    }

    // A tab shown, once the keyring has answered its question.
    std::unique_ptr<ModelSettings> shownTab()
    {
        auto tab = std::make_unique<ModelSettings>(model->formatterHolder(),
                                                   model->settingsHolder(), model->speechModel());
        tab->resize(500, 600);
        tab->show();
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this function has to return the tab.
        EXPECT_TRUE(AsyncTesting::runUntil([&tab] { return tab->keyLookupDone(); }, 15000));
        return tab;
    }

    static QLineEdit *field(const ModelSettings &tab)
    {
        return tab.findChild<QLineEdit *>(QStringLiteral("apiKey"));
    }
};

TEST_F(ModelSettingsDesktopTest, SavingStoresTheTrimmedKeyInTheKeyring)
{
    makeOnKeyring();
    EXPECT_FALSE(model->formatterHolder().hasAPIKey());
    const auto tab = shownTab();
    EXPECT_EQ(field(*tab)->placeholderText(), QStringLiteral("Paste a Google AI Studio key"));

    // The spaces in front and the tab behind must go, while the inner space and the accented
    // letter must survive the trip through the keyring.
    field(*tab)->setText(QStringLiteral("  AIza-desktop-key é\t"));
    tab->findChild<QPushButton *>(QStringLiteral("saveKey"))->click();
    ASSERT_TRUE(AsyncTesting::runUntil([&tab] { return !tab->saving(); }, 15000));
    EXPECT_EQ(KeychainStore::loadAPIKey(false), QStringLiteral("AIza-desktop-key é"));
    EXPECT_TRUE(field(*tab)->text().isEmpty());
    EXPECT_EQ(field(*tab)->placeholderText(), QStringLiteral("Saved in keyring"));
    EXPECT_TRUE(tab->findChild<QLabel *>(QStringLiteral("keySaved"))->isVisible());
    EXPECT_TRUE(model->formatterHolder().hasAPIKey());

    // A tab made later finds the stored key.
    const auto later = shownTab();
    EXPECT_EQ(field(*later)->placeholderText(), QStringLiteral("Saved in keyring"));
    EXPECT_TRUE(field(*later)->text().isEmpty());
}

TEST_F(ModelSettingsDesktopTest, ClearingRemovesTheKeyAndTheFormatterFollows)
{
    // Stored before the model is made, so that the model's first read already finds a key.
    ASSERT_TRUE(KeychainStore::saveAPIKey(QStringLiteral("AIza-old")));
    makeOnKeyring();
    EXPECT_TRUE(model->formatterHolder().hasAPIKey());
    {
        // The block destroys this tab before the key is cleared; the later tab then has to find
        // out for itself.
        const auto tab = shownTab();
        EXPECT_EQ(field(*tab)->placeholderText(), QStringLiteral("Saved in keyring"));
    }
    // A key of white space is trimmed to nothing, which removes the stored one. That counts as a
    // success, so the result is true and the load gives nullopt.
    const auto cleared
        = AsyncTesting::observe(model->formatterHolder().saveAPIKey(QStringLiteral(" \t")));
    ASSERT_TRUE(AsyncTesting::runUntil([&cleared] { return cleared->ended; }, 15000));
    EXPECT_EQ(cleared->value, true);
    EXPECT_EQ(KeychainStore::loadAPIKey(false), std::nullopt);
    EXPECT_FALSE(model->formatterHolder().hasAPIKey());
    const auto tab = shownTab();
    EXPECT_EQ(field(*tab)->placeholderText(), QStringLiteral("Paste a Google AI Studio key"));
}

TEST_F(ModelSettingsDesktopTest, AKeyringThatRefusesLeavesTheTextAndSaysSo)
{
    makeOnKeyring();
    const auto tab = shownTab();
    // Set after the model and the tab have read the keyring, so the save is the one step that
    // meets the refusal.
    KeychainStore::disabled = true; // the store answers as a keyring that refuses every write
    field(*tab)->setText(QStringLiteral("AIza-refused"));
    tab->findChild<QPushButton *>(QStringLiteral("saveKey"))->click();
    ASSERT_TRUE(AsyncTesting::runUntil([&tab] { return !tab->saving(); }, 15000));
    // Switched back before the checks, so that the final load asks the keyring itself and TearDown
    // can clear it.
    KeychainStore::disabled = false;
    EXPECT_EQ(field(*tab)->text(), QStringLiteral("AIza-refused"));
    EXPECT_FALSE(tab->saved());
    EXPECT_FALSE(tab->findChild<QLabel *>(QStringLiteral("keySaved"))->isVisible());
    EXPECT_TRUE(tab->findChild<QLabel *>(QStringLiteral("keySaveError"))->isVisible());
    EXPECT_EQ(KeychainStore::loadAPIKey(false), std::nullopt);
}

} // namespace
