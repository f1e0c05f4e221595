// Two computers of one account, each Parlo with its own data folder and settings, against one
// real Parlo service. The account is deleted in the settings of the first; the second, started
// afterwards, says that the account was deleted and keeps what the user made on it. The dialogs
// and the second computer's window are drawn light and dark.

#include "AppearanceShots.h"
#include "BuiltInService.h"
#include "Service/ServiceTesting.h"
#include "SettingsFixture.h"
#include "Shell/ModelSignInWindow.h"
#include "Store/SettingsStore.h"
#include "Support/FakeSessionTokenStore.h"
#include "Support/FakeWebSignIn.h"
#include "Windows/AccountDialogTexts.h"
#include "Windows/SettingsAccount.h"
#include "Windows/SignInWindowController.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString ana = QStringLiteral("ana@example.com");

// One computer: its data folder, its settings and its keyring's session token.
struct Computer
{
    QTemporaryDir folder;
    std::shared_ptr<QSettings> defaults = std::make_shared<QSettings>(
        folder.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat);
    std::shared_ptr<FakeSessionTokenStore> tokens = std::make_shared<FakeSessionTokenStore>();
};

class AccountDeletedElsewhere : public SettingsFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.started()) << service.error().toStdString();
        // The service admits its owner only, as the built-in one does.
        BuiltInService::publish(
            BuiltInService::Endpoint {QUrl(service.url({})), service.service().ownerSecret(), {}});
    }
    void TearDown() override
    {
        view.reset();
        signIn.reset();
        model.reset();
        VirtualClock::settle();
        BuiltInService::publish(std::nullopt);
    }

    // Parlo as the user left it on `computer`: setup done, syncing, with these words.
    void prepare(Computer &computer, const QStringList &words)
    {
        TesselSettings settings;
        settings.hasCompletedOnboarding = true;
        settings.syncAcrossMacs = true;
        settings.serverURLOverride = service.url({});
        settings.dictionaryWords = words;
        SettingsStore(computer.defaults).save(settings);
    }

    // Starts Parlo on `computer`; the one running before quits first.
    AppModel &start(Computer &computer)
    {
        view.reset();
        signIn.reset();
        model.reset();
        VirtualClock::settle();
        AppServices s = services();
        s.account.reset();
        s.dataDirectory = computer.folder.filePath(QStringLiteral("data"));
        s.defaults = computer.defaults;
        auto keyring = std::make_shared<FakeKeychain>();
        keyring->clock = clock;
        keyring->tokens = computer.tokens;
        s.keychain = keyring;
        s.accountSession = AccountModel::SessionSetup {
            computer.tokens, web, s.dataDirectory, computer.defaults, {}};
        model = std::make_unique<AppModel>(std::move(s));
        signIn = std::make_unique<ModelSignInWindow>(*model);
        model->launch();
        return *model;
    }

    // Signs in by the code the service on loopback hands back, and waits for the first sync.
    void signInHere()
    {
        AccountModel &account = model->account();
        auto code = AsyncTesting::observe(account.sendSignInCode(ana));
        ASSERT_TRUE(until([&] { return code->ended; }));
        ASSERT_TRUE(code->succeeded() && code->value && *code->value)
            << code->failureText().toStdString();
        auto done = AsyncTesting::observe(account.finishEmailSignIn(ana, **code->value));
        ASSERT_TRUE(until([&] { return done->ended; }));
        ASSERT_TRUE(done->succeeded()) << done->failureText().toStdString();
        ASSERT_TRUE(until([&] { return !account.needsSignIn() && !account.syncing(); }));
        auto synced = AsyncTesting::observe(account.syncNow());
        ASSERT_TRUE(until([&] { return synced->ended; }));
    }

    static bool until(const std::function<bool()> &done)
    {
        return AsyncTesting::runUntil(done, 20000);
    }

    // The labels of `root` that show, in order.
    static QStringList shownTexts(const QWidget &root)
    {
        QStringList texts;
        for (const QLabel *label : root.findChildren<QLabel *>())
            if (label->isVisibleTo(&root) && !label->text().isEmpty())
                texts << label->text();
        return texts;
    }

    ServiceTesting::LocalService service;
    std::shared_ptr<FakeWebSignIn> web = std::make_shared<FakeWebSignIn>(network);
    std::unique_ptr<ModelSignInWindow> signIn;
    Computer first;
    Computer second;
};

TEST_F(AccountDeletedElsewhere, TheOtherComputerSaysTheAccountWasDeletedAndKeepsItsWords)
{
    // Both computers signed in to the account and synced; the second one is then quit.
    prepare(second, {QStringLiteral("Kähler")});
    start(second);
    ASSERT_NO_FATAL_FAILURE(signInHere());
    prepare(first, {QStringLiteral("alpha")});
    start(first);
    ASSERT_NO_FATAL_FAILURE(signInHere());
    ASSERT_EQ(model->settings().dictionaryWords.size(), 2);

    // The first deletes the account in its settings; the dialog says what leaves it.
    makeView();
    view->show();
    view->tabs()->setCurrentIndex(1);
    settle();
    auto *tab = view->findChild<AccountSettings *>();
    ASSERT_NE(tab, nullptr);
    tab->findChild<QPushButton *>(QStringLiteral("deleteAccount"))->click();
    ASSERT_TRUE(tab->confirmingDelete());
    QMessageBox *dialog = tab->deleteDialog();
    EXPECT_EQ(dialog->informativeText(), AccountDialogTexts::deleteMessage(LeavingItems {2, 0, 0}));
    EXPECT_TRUE(dialog->informativeText().contains(QStringLiteral("2 dictionary words")));
    checkBothAppearances(*dialog, QStringLiteral("account-delete-confirmation"),
                         dialog->sizeHint());
    dialog->findChild<QPushButton *>(QStringLiteral("confirmDelete"))->click();
    ASSERT_TRUE(until([&] { return model->account().needsSignIn(); }));
    EXPECT_TRUE(model->settings().dictionaryWords.isEmpty());
    EXPECT_FALSE(service.store().accountByEmail(ana));

    // The second starts: it is told, in its sign-in window, and keeps its words.
    start(second);
    ASSERT_TRUE(until([&] {
        return signIn->controller() && signIn->controller()->window()
            && signIn->controller()->window()->isVisible();
    }));
    EXPECT_FALSE(second.tokens->load());
    EXPECT_EQ(model->account().sessionEnd(), SessionEnd::accountDeleted);
    EXPECT_EQ(model->settings().dictionaryWords, QStringList {QStringLiteral("Kähler")});
    QWidget *window = signIn->controller()->window();
    const QStringList texts = shownTexts(*window);
    EXPECT_TRUE(texts.contains(AccountModel::sessionEndSentence(SessionEnd::accountDeleted)))
        << texts.join(u'|').toStdString();
    for (const QString &text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral("stay as they are"))) << text.toStdString();
    ASSERT_TRUE(until([&] { return model->account().signInProviders().has_value(); }));
    settle();
    checkBothAppearances(*window, QStringLiteral("account-deleted-elsewhere-window"),
                         window->size());

    // Its settings say the same above the sign-in.
    makeView();
    view->show();
    view->tabs()->setCurrentIndex(1);
    settle();
    auto *ended = view->findChild<QLabel *>(QStringLiteral("sessionEnded"));
    ASSERT_NE(ended, nullptr);
    EXPECT_TRUE(ended->isVisibleTo(view.get()));
    EXPECT_EQ(ended->text(), AccountModel::sessionEndSentence(SessionEnd::accountDeleted));
    checkBothAppearances(*view, QStringLiteral("account-deleted-elsewhere-settings"), view->size());
}

} // namespace
