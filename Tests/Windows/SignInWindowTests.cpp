// The sign-in window and its panel, drawn in each state.

#include "Windows/SignInPanel.h"
#include "Windows/SignInWindowController.h"

#include "AppearanceShots.h"
#include "BuiltInService.h"
#include "Model/AccountModel.h"
#include "Model/SettingsHolder.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountOperations.h"
#include "Support/FakeSignInAccount.h"
#include "Support/TestHome.h"
#include "Tessel.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Shown = FakeSignInAccount::Shown;

// Builds the account double from the state in `shown` and returns a bare model pointer; the tests
// hand it straight to a `SignInPanel`.
SignInPanelModel *panelModel(std::shared_ptr<Shown> shown)
{
    auto account = FakeSignInAccount::showing(*shown);
    // The code is set before the model exists, so a test that sends a code finds "Your code is
    // 123456." in the panel.
    account->localCode = QStringLiteral("123456");
    return new SignInPanelModel(account);
}

// Collects label texts first and button texts after them, so the list does not follow the order on
// screen. `isVisibleTo` asks whether a widget would show once `root` does, which leaves out parts
// hidden inside the panel without needing `root` itself on screen.
QStringList visibleTexts(const QWidget &root)
{
    QStringList texts;
    for (const QLabel *label : root.findChildren<QLabel *>())
        if (label->isVisibleTo(&root) && !label->text().isEmpty())
            texts << label->text();
    for (const QPushButton *button : root.findChildren<QPushButton *>())
        if (button->isVisibleTo(&root))
            texts << button->text();
    return texts;
}

// Matches a part of a text and minds case: "We sent" is found inside a longer sentence, but "we
// sent" would not be. An empty `part` would match the first text it met.
bool anyContains(const QStringList &texts, const QString &part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString &text) { return text.contains(part); });
}

// Sizes the widget to its content before the picture is taken. The width check fails for a widget
// that has collapsed to almost nothing, such as a panel without its contents.
void render(QWidget &widget, const QString &name)
{
    widget.adjustSize();
    QImage image = widget.grab().toImage();
    image.save(TestHome::picturePath(QStringLiteral("signin-%1.png").arg(name)));
    EXPECT_GT(image.width(), 100);
}

} // namespace

TEST(SignInWindowTest, EachStateShowsItsTexts)
{
    const ParloServer::Providers all {true, true, true};
    // Each row pairs a text the state must show with one it must not. The hidden text mostly
    // belongs to another state: "Try again" and "Connecting…" swap places between the two rows
    // about a service that gave no methods.
    const struct
    {
        const char *name;
        Shown shown;
        const char *shows;
        const char *hides;
    } cases[] = {
        {"signed-in",
         {false, QStringLiteral("ana@example.com"), all, false},
         "Signed in as ana@example.com",
         "keeps your email"},
        {"unreachable", {true, std::nullopt, std::nullopt, true}, "Try again", "Connecting…"},
        {"connecting", {true, std::nullopt, std::nullopt, false}, "Connecting…", "Try again"},
        {"choices", {true, std::nullopt, all, false}, "or with your email", "Signed in as"},
        {"email-only",
         {true, std::nullopt, ParloServer::Providers {false, false, true}, false},
         "Send code",
         "or with your email"},
        {"closed",
         {true, std::nullopt, ParloServer::Providers {}, false},
         "Signing in isn’t open yet on this server.",
         "Send code"},
    };
    // Each round builds its own panel and its own copy of the state, so nothing shown for one row
    // can carry over to the next.
    for (const auto &c : cases) {
        SignInPanel panel(panelModel(std::make_shared<Shown>(c.shown)));
        panel.show();
        const QStringList texts = visibleTexts(panel);
        // The expected texts hold characters outside ASCII, such as "…" and "’", so they are read
        // as UTF-8; read as Latin-1 they would never match the labels.
        EXPECT_TRUE(anyContains(texts, QString::fromUtf8(c.shows))) << c.name;
        EXPECT_FALSE(anyContains(texts, QString::fromUtf8(c.hides))) << c.name;
        render(panel, QString::fromLatin1(c.name));
    }
}

// With a code at hand on this computer, the panel has to show it and must not say that a message
// was sent.
TEST(SignInWindowTest, CodeEntryShowsTheCodeTheServiceGaveWithoutClaimingAnEmail)
{
    SignInPanel panel(panelModel(std::make_shared<Shown>(
        Shown {true, std::nullopt, ParloServer::Providers {true, true, true}, false})));
    panel.show();
    panel.model().setEmail(QStringLiteral(" Ana@Example.com"));
    panel.model().sendCode();
    // Sending does not finish within the call, so the texts are read after pending work has run;
    // read earlier, they could still be those of the step before.
    VirtualClock::settle();
    const QStringList texts = visibleTexts(panel);
    EXPECT_TRUE(anyContains(texts,
                            QStringLiteral("No e-mail was sent: the Parlo service on this "
                                           "computer shows the code for ana@example.com "
                                           "here. Enter it below.")));
    EXPECT_TRUE(anyContains(texts, QStringLiteral("Your code is 123456.")));
    EXPECT_FALSE(anyContains(texts, QStringLiteral("We sent")));
    EXPECT_FALSE(anyContains(texts, QStringLiteral("Test")));
    render(panel, QStringLiteral("code-entry"));
}

// Follows one window through show, close and show again: the window object stays, while the panel
// and its model are made anew.
TEST(SignInWindowTest, ShowingAgainKeepsOneWindowWithAFreshPanel)
{
    auto shown = std::make_shared<Shown>(
        Shown {true, std::nullopt, ParloServer::Providers {true, true, true}, false});
    // The factory makes a new panel at each call and holds `shown` by shared pointer, so the state
    // lives as long as the controller may ask for another.
    SignInWindowController controller([shown] { return new SignInPanel(panelModel(shown)); });
    controller.show();
    QWidget *window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sign in"));
    // The typed address marks the first panel's model. If the second showing reused that model,
    // the field would come back filled and the check for an empty email below would fail.
    controller.panel()->model().setEmail(QStringLiteral("typed@example.com"));
    // Kept as an address to compare with; the panel behind it must not be used once the window has
    // closed.
    SignInPanel *first = controller.panel();
    controller.close();
    controller.show();
    EXPECT_EQ(controller.window(), window);
    EXPECT_NE(controller.panel(), first);
    EXPECT_TRUE(controller.panel()->model().email().isEmpty());
    EXPECT_TRUE(window->isVisible());
    render(*window, QStringLiteral("window"));
}

// A factory may return null when there is no model to show. `show` must then leave the controller
// without a window rather than put up an empty one.
TEST(SignInWindowTest, AGoneModelShowsNothing)
{
    SignInWindowController controller([] { return nullptr; });
    controller.show();
    EXPECT_FALSE(controller.window());
}

// The sign-in window while the service it signs in with is this computer's own: it waits for a
// service that is still starting, names the reason the watcher found for one that is down, and
// speaks of the internet only for a service elsewhere. Try again leaves the focus on E-mail.

namespace {

// A fragment of the sentence, looked for with `anyContains`, so the rest of the wording can change
// without touching the tests.
const QString internet = QStringLiteral("Check your internet connection");
const QString starting = QStringLiteral("Starting Parlo on this computer…");
// The tests pass this text to `setProblem` themselves and expect the panel to show it word for
// word.
const QString down = QStringLiteral("The Parlo service on this computer isn’t running: it "
                                    "stopped 3 times in a row. Parlo tries again in 30 s.");

// Compares the whole text and does not ask whether the button is visible. Null means no such
// button, so callers check before use.
QPushButton *button(const QWidget &root, const QString &text)
{
    for (QPushButton *b : root.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The field is found by its accessible name; renaming that for screen readers makes this return
// null.
QLineEdit *emailField(const QWidget &root)
{
    for (QLineEdit *field : root.findChildren<QLineEdit *>())
        if (field->accessibleName() == QStringLiteral("Email"))
            return field;
    return nullptr;
}

// Handling one event can post another, such as a layout after a text change, so a single pass may
// stop too soon. It waits for no timer and is separate from `VirtualClock::settle`.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The built-in service as the test leaves it: nothing published, no problem.
struct LocalServiceReset
{
    // `BuiltInService` is set through static calls and so outlives a test. Clearing it on both
    // ends keeps an earlier test's state out and this one's from leaking on.
    LocalServiceReset()
    {
        BuiltInService::publish(std::nullopt);
        BuiltInService::setProblem({});
    }
    ~LocalServiceReset()
    {
        BuiltInService::publish(std::nullopt);
        BuiltInService::setProblem({});
    }
};

class SignInLocalService : public ::testing::Test
{
protected:
    // These tests hold only while the default service is the local one, so anything else stops
    // them here. The fake operations go in before the failure is reported, so requests made from
    // then on reach the fake.
    void SetUp() override
    {
        ASSERT_TRUE(BuiltInService::isDefaultLocal());
        account.setOperations(operations);
        // Asked at start before the service was up: the request failed at once.
        account.setSignInUnreachable(true);
        window.resize(480, 440);
        window.show();
        settle();
    }

    // Declared first, so it is built before the account and destroyed after it: the account starts
    // from a cleared service and is gone when the state is cleared again.
    LocalServiceReset reset;
    QTemporaryDir folder;
    CorrectionStore corrections {folder.path()};
    SettingsHolder holder {TesselSettings()};
    AccountModel account {holder, corrections};
    // The account gets this same object, which lets a test read `providerLoads` while the account
    // uses it.
    std::shared_ptr<FakeAccountOperations> operations = std::make_shared<FakeAccountOperations>();
    QWidget window;
    // `window` owns the panel. Being declared after `account` and `holder`, the window goes first
    // and takes the panel with it while both still exist. The panel is also built before `SetUp`
    // runs, so it has to follow the account's later changes.
    SignInPanel *panel = new SignInPanel(SignInPanelModel::of(account, holder), &window);
};

} // namespace

TEST_F(SignInLocalService, AServiceStillStartingIsWaitedForThenAskedAgain)
{
    // The request has already failed, yet with no endpoint published and no problem named the
    // panel reads this as a service still starting.
    EXPECT_EQ(panel->model().state(), SignInPanelModel::State::connecting);
    QStringList texts = visibleTexts(*panel);
    EXPECT_TRUE(anyContains(texts, starting)) << texts.join(u'|').toStdString();
    EXPECT_FALSE(anyContains(texts, internet));
    EXPECT_FALSE(anyContains(texts, QStringLiteral("Try again")));
    checkBothAppearances(*panel, QStringLiteral("signin-starting"), QSize(460, 420));
    // Taken as a baseline, since the count need not be zero by now; what matters is that the
    // update below adds exactly one load.
    const int asked = operations->providerLoads;

    // The launcher found the service: the methods are asked again without a press.
    BuiltInService::publish(BuiltInService::Endpoint {Tessel::defaultServerURL(), "00", {}});
    // Publishing records the endpoint; this call tells the account to look at it, standing in for
    // the notice a running application would give.
    account.builtInServiceUpdated();
    VirtualClock::settle();
    EXPECT_EQ(operations->providerLoads, asked + 1);
    // The test reports the outcome by hand: the failure is lifted first, then the methods arrive,
    // and together they give the choices state.
    account.setSignInUnreachable(false);
    account.setSignInProviders(ParloServer::Providers {true, true, true});
    EXPECT_EQ(panel->model().state(), SignInPanelModel::State::choices);
}

TEST_F(SignInLocalService, AServiceThatIsDownSaysTheWatchersReason)
{
    BuiltInService::setProblem(down);
    account.builtInServiceUpdated();
    settle();

    EXPECT_EQ(panel->model().state(), SignInPanelModel::State::unreachable);
    const QStringList texts = visibleTexts(*panel);
    // On a `QStringList`, `contains` compares whole entries, so the reason must stand alone in its
    // label with nothing added.
    EXPECT_TRUE(texts.contains(down)) << texts.join(u'|').toStdString();
    EXPECT_FALSE(anyContains(texts, internet));
    EXPECT_TRUE(anyContains(texts, QStringLiteral("Try again")));
    checkBothAppearances(*panel, QStringLiteral("signin-down"), QSize(460, 420));
}

// The same failed request that reads as "starting" for the local service must read as unreachable
// once the settings point elsewhere.
TEST_F(SignInLocalService, OnlyAServiceElsewhereSpeaksOfTheInternet)
{
    TesselSettings settings = holder.settings();
    settings.serverURLOverride = QStringLiteral("https://parlo.example");
    holder.set(settings);
    settle();
    EXPECT_EQ(panel->model().state(), SignInPanelModel::State::unreachable);
    EXPECT_TRUE(anyContains(visibleTexts(*panel), internet));
}

TEST_F(SignInLocalService, TryAgainLeavesTheFocusOnEmail)
{
    BuiltInService::setProblem(down);
    account.builtInServiceUpdated();
    settle();
    QPushButton *again = button(*panel, QStringLiteral("Try again"));
    ASSERT_NE(again, nullptr);
    again->setFocus(Qt::TabFocusReason);
    // Asks the window rather than the application for its focus widget, so the check does not
    // depend on the window being the active one on the desktop.
    ASSERT_EQ(window.focusWidget(), again);

    again->click();
    // The service is back and gives its methods.
    BuiltInService::setProblem({});
    BuiltInService::publish(BuiltInService::Endpoint {Tessel::defaultServerURL(), "00", {}});
    account.builtInServiceUpdated();
    account.setSignInUnreachable(false);
    // Settling here lets the panel pass through the state with neither failure nor methods, where
    // "Try again" may be gone and the email field not yet shown. The focus has to come through
    // that gap.
    settle();
    account.setSignInProviders(ParloServer::Providers {true, true, true});
    settle();

    ASSERT_EQ(panel->model().state(), SignInPanelModel::State::choices);
    QLineEdit *email = emailField(*panel);
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(window.focusWidget(), email)
        << (window.focusWidget() ? window.focusWidget()->metaObject()->className() : "none");
}
