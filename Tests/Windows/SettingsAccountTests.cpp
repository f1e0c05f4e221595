// The Account tab, the sign-in window and the setup window's sign-in page, on the application
// model with its real account session against the fake vendor service.

#include "AccountFixture.h"
#include "AppearanceShots.h"
#include "Shell/ModelParts.h"
#include "Support/TestHome.h"
#include "Windows/AccountDialogTexts.h"
#include "Windows/OnboardingView.h"
#include "Windows/SettingsAccount.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInWindowController.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

// Drives the Account tab through its widgets and checks the outcome in the model and in the fake
// server. A test calls makeAccount first, with an address to start signed in, and then showTab,
// which sets `tab`; the section, check box and error helpers read through that pointer. Requests
// finish later, so a test waits with until() for a state before it checks what depends on it.
class AccountSettingsTest : public AccountFixture
{
protected:
    // The settings window on the Account tab, shown.
    AccountSettings &showTab(bool developer = false)
    {
        makeView(developer);
        view->show();
        // Index 1 is the Account page. Selecting it also starts the account refresh that several
        // tests wait for or answer with a prepared reply.
        view->tabs()->setCurrentIndex(1);
        settle();
        tab = view->findChild<AccountSettings *>();
        EXPECT_NE(tab, nullptr);
        return *tab;
    }

    bool sectionShown(const QString &name) const
    {
        const auto *box = tab->findChild<QGroupBox *>(name);
        // isVisibleTo asks whether the box would show if the tab did, so a hidden window does not
        // change the answer. A section that was not built counts as not shown.
        return box && box->isVisibleTo(tab);
    }

    // Null for an unknown name, and the tests use the result unchecked, so a renamed check box
    // ends in a crash and not in a failed expectation.
    QCheckBox *box(const QString &name) const { return tab->findChild<QCheckBox *>(name); }

    QString errorRow() const
    {
        const auto *label = tab->findChild<QLabel *>(QStringLiteral("accountError"));
        // Empty stands for a missing row, a hidden row and a row without text alike. A hidden
        // label may still hold an old message, which must not count as an error.
        return label && label->isVisibleTo(tab) ? label->text() : QString();
    }

    void shot(const QString &name)
    {
        view->show(); // the window sizes itself to its pages when shown
        settle();
        render(*view, view->size(), Appearance::light,
               TestHome::picturePath(QStringLiteral("account-%1.png").arg(name)));
    }

    // Types `text` into `field` and presses Return there.
    static void enter(QLineEdit *field, const QString &text)
    {
        // Keys are added to what the field already holds, so a caller that wants to replace the
        // text clears the field first.
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // The e-mail sign-in through a panel, as a user types it.
    void signInThrough(SignInPanel &panel, const QString &email)
    {
        // A failed ASSERT leaves only this helper and the calling test runs on, so the callers
        // check the outcome of the sign-in themselves.
        ASSERT_TRUE(
            until([&] { return panel.model().state() == SignInPanelModel::State::choices; }));
        QLineEdit *field = nullptr;
        QLineEdit *code = nullptr;
        // The two fields are told apart by their accessible names, so this search also depends on
        // the names a screen reader would get.
        for (QLineEdit *edit : panel.findChildren<QLineEdit *>()) {
            if (edit->accessibleName() == QStringLiteral("Email"))
                field = edit;
            if (edit->accessibleName() == QStringLiteral("Code"))
                code = edit;
        }
        ASSERT_TRUE(field && code);
        enter(field, email);
        ASSERT_TRUE(until([&] { return server.sentCodes.contains(email); }));
        // The server knows the code before its reply has reached the panel. Typing waits for the
        // panel too, so that the code goes into a field that expects it.
        ASSERT_TRUE(until([&] { return panel.model().codeSentTo().has_value(); }));
        // No Return follows: typing the code is enough to submit it. The helper comes back before
        // the sign-in is complete, so callers wait for that.
        QTest::keyClicks(code, server.sentCodes.value(email));
    }

    AccountSettings *tab = nullptr;
};

TEST_F(AccountSettingsTest, SignedOutShowsTheSignInPanelAndTheErrorRow)
{
    makeAccount();
    showTab();
    EXPECT_TRUE(sectionShown(QStringLiteral("signInSection")));
    EXPECT_FALSE(sectionShown(QStringLiteral("accountSection")));
    ASSERT_NE(tab->signInPanel(), nullptr);
    // Waits for the sign-in methods, so that the picture shows them and not the state before the
    // reply.
    ASSERT_TRUE(until([&] { return model->account().signInProviders().has_value(); }));
    EXPECT_EQ(errorRow(), QString());
    shot(QStringLiteral("signed-out"));

    // Set straight on the model, with no request behind it. The row is read without a wait, so the
    // tab must follow the model at once.
    model->account().setAccountError(QStringLiteral("Can't reach the Parlo server: refused"));
    EXPECT_EQ(errorRow(), QStringLiteral("Can't reach the Parlo server: refused"));
    shot(QStringLiteral("signed-out-error"));
}

TEST_F(AccountSettingsTest, SignedInShowsLoadingThenTheAccountWithDefaultSwitches)
{
    makeAccount(ana);
    showTab();
    EXPECT_FALSE(sectionShown(QStringLiteral("signInSection")));
    EXPECT_TRUE(sectionShown(QStringLiteral("accountSection")));
    EXPECT_EQ(tab->signInPanel(), nullptr);
    EXPECT_EQ(tab->findChild<QLabel *>(QStringLiteral("accountEmail"))->toolTip(), ana);
    // The status arrives with the refresh that showing the tab started.
    EXPECT_TRUE(tab->findChild<QLabel *>(QStringLiteral("accountLoading"))->isVisibleTo(tab));
    // Before any status has arrived the tips switch already shows its default, which is on.
    EXPECT_TRUE(box(QStringLiteral("emailTips"))->isChecked());
    shot(QStringLiteral("loading"));

    ASSERT_TRUE(until([&] { return model->account().accountStatus().has_value(); }));
    EXPECT_FALSE(tab->findChild<QLabel *>(QStringLiteral("accountLoading"))->isVisibleTo(tab));
    EXPECT_TRUE(tab->findChild<QLabel *>(QStringLiteral("accountNote"))->isVisibleTo(tab));
    EXPECT_TRUE(box(QStringLiteral("shareDictations"))->isChecked());
    EXPECT_FALSE(box(QStringLiteral("doNotSell"))->isChecked());
    EXPECT_FALSE(box(QStringLiteral("eighteenOrOlder"))->isChecked());
    // Without the developer flag the server section does not exist at all, so the search is for
    // null and not for a hidden box.
    EXPECT_FALSE(tab->findChild<QGroupBox *>(QStringLiteral("serverSection")));
    shot(QStringLiteral("signed-in"));
}

TEST_F(AccountSettingsTest, SwitchesWriteTheSettingsAndTheService)
{
    makeAccount(ana);
    showTab();
    ASSERT_TRUE(until([&] { return model->account().accountStatus().has_value(); }));

    box(QStringLiteral("emailTips"))->click();
    // The switch waits for the service before it shows the change.
    EXPECT_TRUE(box(QStringLiteral("emailTips"))->isChecked());
    ASSERT_TRUE(until([&] { return !box(QStringLiteral("emailTips"))->isChecked(); }));
    // The box turns only after the service has accepted the change, so the server's record can be
    // read here without another wait.
    EXPECT_FALSE(server.account(ana)->tips);

    box(QStringLiteral("doNotSell"))->click();
    // The switch and the setting have opposite senses: ticking "do not sell" stores false in
    // allowDataSale. The setting changes within the click, while the service learns of it later,
    // hence the wait on the next line.
    EXPECT_FALSE(model->settings().allowDataSale);
    ASSERT_TRUE(until([&] { return server.account(ana)->doNotSell == true; }));

    box(QStringLiteral("eighteenOrOlder"))->click();
    EXPECT_EQ(model->settings().eighteenOrOlder, true);
    // The second click must store an explicit false, so that an answer once given can be taken
    // back.
    box(QStringLiteral("eighteenOrOlder"))->click();
    EXPECT_EQ(model->settings().eighteenOrOlder, false);
    EXPECT_FALSE(box(QStringLiteral("eighteenOrOlder"))->isChecked());

    box(QStringLiteral("shareDictations"))->click();
    EXPECT_FALSE(model->settings().shareDictations);
    box(QStringLiteral("syncAcrossMacs"))->click();
    // Compares the setting with the box and not with a fixed value, so the check holds whichever
    // way the switch started.
    EXPECT_EQ(model->settings().syncAcrossMacs, box(QStringLiteral("syncAcrossMacs"))->isChecked());
    EXPECT_EQ(errorRow(), QString());
}

TEST_F(AccountSettingsTest, AFailedTipsChangeShowsTheErrorAndKeepsTheSwitch)
{
    makeAccount(ana);
    showTab();
    ASSERT_TRUE(until([&] { return model->account().accountStatus().has_value(); }));
    // The prepared refusal answers the next request to this path in place of the fake's normal
    // handling. It is queued after the first status has arrived and before the click that is to
    // meet it.
    server.enqueue(QStringLiteral("/v1/email-preferences"),
                   FakeParloServer::refusal(500, QStringLiteral("busy"),
                                            QStringLiteral("The server is busy.")));
    box(QStringLiteral("emailTips"))->click();
    ASSERT_TRUE(until([&] { return !errorRow().isEmpty(); }));
    EXPECT_EQ(errorRow(), QStringLiteral("The server is busy."));
    EXPECT_TRUE(box(QStringLiteral("emailTips"))->isChecked());
    // The refused request must not have changed the server's record either, so box and service
    // still agree.
    EXPECT_TRUE(server.account(ana)->tips);
    shot(QStringLiteral("error"));

    // Without a token nothing is sent and the switch returns to where it was.
    tokens->token.reset();
    // The refused request above is already in this list, so the check compares counts before and
    // after and does not expect zero.
    const size_t before = server.received(QStringLiteral("/v1/email-preferences")).size();
    box(QStringLiteral("emailTips"))->click();
    settle();
    EXPECT_TRUE(box(QStringLiteral("emailTips"))->isChecked());
    EXPECT_EQ(server.received(QStringLiteral("/v1/email-preferences")).size(), before);
}

TEST_F(AccountSettingsTest, SignOutEndsTheSessionAndShowsTheSignInPanel)
{
    makeAccount(ana);
    showTab();
    // Copied before the click, because signing out empties the store and the server is asked about
    // this very token afterwards.
    const QString token = *tokens->load();
    tab->findChild<QPushButton *>(QStringLiteral("signOut"))->click();
    ASSERT_TRUE(until([&] { return model->account().needsSignIn(); }));
    // Forgetting the token here is not enough: the server must have ended the session as well.
    EXPECT_FALSE(server.isValid(token));
    EXPECT_FALSE(tokens->load());
    EXPECT_FALSE(model->settings().accountEmail);
    EXPECT_TRUE(sectionShown(QStringLiteral("signInSection")));
    EXPECT_NE(tab->signInPanel(), nullptr);
}

TEST_F(AccountSettingsTest, DeleteAsksFirstAndDeletesOnlyWhenConfirmed)
{
    makeAccount(ana);
    showTab();
    ASSERT_TRUE(until([&] { return model->account().accountStatus().has_value(); }));
    auto *remove = tab->findChild<QPushButton *>(QStringLiteral("deleteAccount"));
    remove->click();
    // The click has returned while the dialog is still open, so the dialog does not block and the
    // test can press its buttons itself.
    ASSERT_TRUE(tab->confirmingDelete());
    EXPECT_EQ(tab->deleteDialog()->text(), QStringLiteral("Delete your Parlo account?"));
    shot(QStringLiteral("delete-confirmation"));
    tab->deleteDialog()->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_FALSE(tab->confirmingDelete());
    EXPECT_EQ(server.received(QStringLiteral("/v1/me")).size(), 1u); // the refresh only
    EXPECT_TRUE(server.account(ana));

    // A refusal keeps the account signed in and shows why.
    server.enqueue(
        QStringLiteral("/v1/me"),
        FakeParloServer::refusal(500, QStringLiteral("busy"), QStringLiteral("Try again later.")));
    // The second round confirms the deletion but meets the queued refusal, so the account must
    // survive an answer of 500.
    remove->click();
    tab->deleteDialog()->findChild<QPushButton *>(QStringLiteral("confirmDelete"))->click();
    ASSERT_TRUE(until([&] { return !errorRow().isEmpty(); }));
    EXPECT_FALSE(model->account().needsSignIn());

    // The refusal has been used up, so the third round reaches the fake's normal deletion. The
    // same button serves again, which shows that a failed attempt leaves the tab usable.
    remove->click();
    tab->deleteDialog()->findChild<QPushButton *>(QStringLiteral("confirmDelete"))->click();
    ASSERT_TRUE(until([&] { return model->account().needsSignIn(); }));
    EXPECT_EQ(server.account(ana), nullptr);
    EXPECT_TRUE(sectionShown(QStringLiteral("signInSection")));
}

// The phrase lists the counts in the order words, snippets, corrections. A zero is left out, 1
// takes the singular, and "and" stands before the last part with no comma: {3, 1, 3} gives "3
// dictionary words, 1 snippet and 3 corrections". Both messages must contain that phrase
// unchanged, so the dialogs cannot disagree on the numbers.
TEST(AccountDialogTexts, SayWhatLeavesThisComputerCounted)
{
    const struct
    {
        LeavingItems items;
        const char *leaving;
    } rows[] = {
        {{0, 0, 0}, ""},
        {{1, 0, 0}, "1 dictionary word"},
        {{3, 1, 0}, "3 dictionary words and 1 snippet"},
        {{0, 2, 1}, "2 snippets and 1 correction"},
        {{3, 1, 3}, "3 dictionary words, 1 snippet and 3 corrections"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(AccountDialogTexts::leaving(row.items), QString::fromUtf8(row.leaving));
        // With nothing to remove the phrase is empty and there is no "removes" sentence to look
        // for. That case is checked after the loop.
        if (row.items.none())
            continue;
        EXPECT_TRUE(AccountDialogTexts::deleteMessage(row.items).contains(
            QStringLiteral("removes %1 from this computer for good")
                .arg(QString::fromUtf8(row.leaving))));
        EXPECT_TRUE(AccountDialogTexts::signOutMessage(row.items).contains(
            QStringLiteral("Signing out removes %1 from this computer")
                .arg(QString::fromUtf8(row.leaving))));
    }
    // Nothing synced here: the deletion says the items stay.
    EXPECT_TRUE(AccountDialogTexts::deleteMessage({}).contains(
        QStringLiteral("snippets and corrections on this computer stay here")));
}

TEST_F(AccountSettingsTest, SignOutAsksFirstWhenItTakesSyncedItemsOffThisComputer)
{
    makeAccount(ana);
    // Sets up two words and one snippet, and the next call adds one correction. These are the
    // numbers {2, 1, 1} that both dialogs are checked against.
    change([](TesselSettings &settings) {
        settings.dictionaryWords = {QStringLiteral("alpha"), QStringLiteral("beta")};
        settings.snippets
            = {Snippet {QUuid::createUuid(), QStringLiteral("sig"), QStringLiteral("Best, Ana")}};
    });
    model->corrections()->add(QStringLiteral("kay naught"), DictationMode::equation,
                              QStringLiteral("k_0"));
    ASSERT_TRUE(until([&] { return !model->account().needsSignIn(); }));
    // The sync has to end before the tab is used, since the dialogs count synced items. Clicking
    // earlier could find nothing to ask about.
    auto synced = AsyncTesting::observe(model->account().syncNow());
    ASSERT_TRUE(until([&] { return synced->ended; }));
    showTab();
    auto *signOut = tab->findChild<QPushButton *>(QStringLiteral("signOut"));
    signOut->click();
    QMessageBox *dialog = tab->signOutDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QStringLiteral("Sign out of Parlo?"));
    EXPECT_EQ(dialog->informativeText(), AccountDialogTexts::signOutMessage({2, 1, 1}));
    checkBothAppearances(*dialog, QStringLiteral("account-signout-confirmation"),
                         dialog->sizeHint());
    dialog->button(QMessageBox::Cancel)->click();
    // Lets the cancelled dialog's events run, so that a sign-out started by mistake would show in
    // the checks that follow.
    settle();
    EXPECT_FALSE(model->account().needsSignIn());
    EXPECT_EQ(model->settings().dictionaryWords.size(), 2);

    // The deletion's confirmation counts the same items.
    tab->findChild<QPushButton *>(QStringLiteral("deleteAccount"))->click();
    ASSERT_TRUE(tab->confirmingDelete());
    EXPECT_EQ(tab->deleteDialog()->informativeText(), AccountDialogTexts::deleteMessage({2, 1, 1}));
    tab->deleteDialog()->button(QMessageBox::Cancel)->click();
    settle();

    signOut->click();
    // The dialog is fetched from the tab again, because `dialog` belongs to the round that was
    // cancelled.
    tab->signOutDialog()->findChild<QPushButton *>(QStringLiteral("confirmSignOut"))->click();
    ASSERT_TRUE(until([&] { return model->account().needsSignIn(); }));
    // What the dialog said left this computer; nothing else did.
    EXPECT_TRUE(model->settings().dictionaryWords.isEmpty());
    EXPECT_TRUE(model->settings().snippets.isEmpty());
    EXPECT_TRUE(model->corrections()->load().isEmpty());
}

TEST_F(AccountSettingsTest, AnAccountDeletedElsewhereIsSaidAboveTheSignIn)
{
    makeAccount(ana);
    // Queued before the tab is shown, because the refresh that showing it starts is the request
    // that must get this answer. The reason field is what sets a deleted account apart from a
    // plain 401.
    server.enqueue(QStringLiteral("/v1/me"),
                   FakeHttpServer::json(401,
                                        Json {{"error", "unauthorized"},
                                              {"message", "This Parlo account was deleted."},
                                              {"reason", "account_deleted"}}));
    showTab();
    ASSERT_TRUE(until([&] { return model->account().needsSignIn(); }));
    settle();
    auto *ended = tab->findChild<QLabel *>(QStringLiteral("sessionEnded"));
    ASSERT_TRUE(ended && ended->isVisibleTo(tab));
    EXPECT_EQ(ended->text(), AccountModel::sessionEndSentence(SessionEnd::accountDeleted));
    // The end of the session has its own label, so the same event must not appear in the error row
    // as well.
    EXPECT_EQ(errorRow(), QString());
    shot(QStringLiteral("deleted-elsewhere"));

    // The sign-in window says it too, in place of the usual request.
    model->showSignIn();
    QWidget *window = signIn->controller()->window();
    bool said = false;
    // The sentence may sit in any label of the window, so the loop looks through them and `said`
    // stays true after the first match.
    for (const QLabel *label : window->findChildren<QLabel *>())
        said
            = said || label->text() == AccountModel::sessionEndSentence(SessionEnd::accountDeleted);
    EXPECT_TRUE(said);

    // Signing in again ends what it says.
    signInThrough(*tab->signInPanel(), ana);
    ASSERT_TRUE(until([&] { return !model->account().needsSignIn(); }));
    EXPECT_FALSE(model->account().sessionEnd());
    // The label found earlier is read again: it stays in the tab and is hidden, not removed.
    EXPECT_FALSE(ended->isVisibleTo(tab));
}

TEST_F(AccountSettingsTest, TheServerFieldCommitsOnReturnOrLeavingIt)
{
    makeAccount();
    // The flag makes the server section part of the tab; without it serverField would have nothing
    // to offer this test.
    showTab(true);
    ASSERT_TRUE(sectionShown(QStringLiteral("serverSection")));
    QLineEdit *field = tab->serverField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Empty: the built-in service"));
    ASSERT_TRUE(until([&] { return model->account().signInProviders().has_value(); }));
    shot(QStringLiteral("developer"));

    const QString before = model->settings().serverURLOverride;
    field->clear();
    QTest::keyClicks(field, QStringLiteral("http://127.0.0.1:9"));
    // Typing alone must not move the service, or each half-typed address would be contacted.
    EXPECT_EQ(model->settings().serverURLOverride, before);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(model->settings().serverURLOverride, QStringLiteral("http://127.0.0.1:9"));
    // The sign-in methods shown are asked of the new address, where nothing answers.
    ASSERT_TRUE(until([&] { return model->account().signInUnreachable(); }));
    // The methods fetched from the earlier address must be gone, since they say nothing about the
    // new one.
    EXPECT_FALSE(model->account().signInProviders());
    shot(QStringLiteral("developer-moved"));

    // Focus changes are delivered only in the active window, and leaving the field is what the
    // next steps test.
    QApplication::setActiveWindow(view.get());
    field->setFocus();
    // The new key lands behind the committed text, so port 9 becomes 90 in the field while the
    // setting still holds 9.
    QTest::keyClicks(field, QStringLiteral("0"));
    EXPECT_EQ(model->settings().serverURLOverride, QStringLiteral("http://127.0.0.1:9"));
    // Any focusable widget would do; the first check box found just takes the focus away from the
    // field.
    tab->findChild<QCheckBox *>()->setFocus();
    EXPECT_EQ(model->settings().serverURLOverride, QStringLiteral("http://127.0.0.1:90"));
}

TEST_F(AccountSettingsTest, AnotherOriginGetsNoTokenUntilANewSignIn)
{
    // A second service with its own address and its own list of requests, which makes it a
    // different origin from `server`.
    FakeParloServer other;
    makeAccount(ana);
    showTab(true);
    ASSERT_TRUE(until([&] { return model->account().accountStatus().has_value(); }));
    const QString token = *tokens->load();

    // Another path on the same service keeps the session.
    QLineEdit *field = tab->serverField();
    field->clear();
    // The added slash changes the text of the address but not its scheme, host or port, so the
    // token may stay.
    enter(field, server.url().toString() + QStringLiteral("/"));
    EXPECT_EQ(tokens->load(), token);
    EXPECT_FALSE(model->account().needsSignIn());

    field->clear();
    enter(field, other.url().toString());
    // Read with no wait after Return: the token must be gone within the commit itself, before a
    // request to the new address can pick it up.
    EXPECT_FALSE(tokens->load());
    EXPECT_TRUE(model->account().needsSignIn());
    EXPECT_FALSE(model->settings().accountEmail);
    EXPECT_TRUE(sectionShown(QStringLiteral("signInSection")));
    // What follows (the refresh, the sign-in panel's fetch, a sync) carries no token there.
    Async::detach(model->account().refreshAccount());
    Async::detach(model->account().syncNow());
    // Waits until the other service has been contacted. Otherwise the count of zero below could
    // pass just because nothing had been sent yet.
    ASSERT_TRUE(until([&] { return !other.received().empty(); }));
    settle();
    EXPECT_EQ(withToken(other), 0u);
    EXPECT_TRUE(server.isValid(token)); // the old service's session is not ours to end
}

TEST_F(AccountSettingsTest, OpenSignInWindowShowsTheWindowAndASignInClosesIt)
{
    makeAccount();
    model->showSignIn();
    SignInWindowController *controller = signIn->controller();
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Sign in"));
    ASSERT_TRUE(until([&] { return model->account().signInProviders().has_value(); }));
    settle();
    const QImage image = controller->window()->grab().toImage();
    image.save(TestHome::picturePath(QStringLiteral("account-signin-window.png")));
    // A rough check that the window was laid out with its content before it was grabbed; the exact
    // width is left open.
    EXPECT_GT(image.width(), 400);

    signInThrough(*controller->panel(), ana);
    ASSERT_TRUE(until([&] { return !model->account().needsSignIn(); }));
    EXPECT_EQ(model->settings().accountEmail, ana);
    // Checked straight after the session appears, so the window must close as part of the sign-in
    // and not on a later click.
    EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(AccountSettingsTest, TheSetupSignInPageMovesOnWhenTheSignInCompletes)
{
    makeAccount();
    model->permissions().refresh();
    OnboardingView setup(
        ModelParts::onboarding(*model), OnboardingPage::signIn, true, [] {}, [] { return true; });
    setup.resize(OnboardingView::size);
    setup.show();
    settle();
    auto *panel = setup.findChild<SignInPanel *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(until([&] { return model->account().signInProviders().has_value(); }));
    render(setup, OnboardingView::size, Appearance::light,
           TestHome::picturePath(QStringLiteral("account-setup-signin.png")));

    signInThrough(*panel, ana);
    // No button is pressed after the code, so the step from the sign-in page to the microphone
    // page has to come from the completed sign-in.
    ASSERT_TRUE(until([&] { return setup.page() == OnboardingPage::microphone; }));
    EXPECT_EQ(model->settings().accountEmail, ana);
}

} // namespace
