// The sign-in window and its panel, drawn in each state.

#include "Windows/SignInPanel.h"
#include "Windows/SignInWindowController.h"

#include "Support/AsyncTesting.h"
#include "Support/FakeSignInAccount.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

struct Shown
{
    bool needsSignIn = true;
    std::optional<QString> accountEmail;
    std::optional<ParloServer::Providers> providers;
    bool unreachable = false;
};

SignInPanelModel *panelModel(std::shared_ptr<Shown> shown)
{
    auto account = std::make_shared<FakeSignInAccount>();
    account->signInNeeded = shown->needsSignIn;
    account->email = shown->accountEmail;
    account->providers = shown->providers;
    account->unreachable = shown->unreachable;
    account->localCode = QStringLiteral("123456");
    return new SignInPanelModel(account);
}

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

bool anyContains(const QStringList &texts, const QString &part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString &text) { return text.contains(part); });
}

void render(QWidget &widget, const QString &name)
{
    widget.adjustSize();
    QImage image = widget.grab().toImage();
    image.save(QStringLiteral("/tmp/signin-%1.png").arg(name));
    EXPECT_GT(image.width(), 100);
}

} // namespace

TEST(SignInWindowTest, EachStateShowsItsTexts)
{
    const ParloServer::Providers all {true, true, true};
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
    for (const auto &c : cases) {
        SignInPanel panel(panelModel(std::make_shared<Shown>(c.shown)));
        panel.show();
        const QStringList texts = visibleTexts(panel);
        EXPECT_TRUE(anyContains(texts, QString::fromUtf8(c.shows))) << c.name;
        EXPECT_FALSE(anyContains(texts, QString::fromUtf8(c.hides))) << c.name;
        render(panel, QString::fromLatin1(c.name));
    }
}

TEST(SignInWindowTest, CodeEntryShowsTheCodeTheServiceGaveWithoutClaimingAnEmail)
{
    SignInPanel panel(panelModel(std::make_shared<Shown>(
        Shown {true, std::nullopt, ParloServer::Providers {true, true, true}, false})));
    panel.show();
    panel.model().setEmail(QStringLiteral(" Ana@Example.com"));
    panel.model().sendCode();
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

TEST(SignInWindowTest, ShowingAgainKeepsOneWindowWithAFreshPanel)
{
    auto shown = std::make_shared<Shown>(
        Shown {true, std::nullopt, ParloServer::Providers {true, true, true}, false});
    SignInWindowController controller([shown] { return new SignInPanel(panelModel(shown)); });
    controller.show();
    QWidget *window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sign in"));
    controller.panel()->model().setEmail(QStringLiteral("typed@example.com"));
    SignInPanel *first = controller.panel();
    controller.close();
    controller.show();
    EXPECT_EQ(controller.window(), window);
    EXPECT_NE(controller.panel(), first);
    EXPECT_TRUE(controller.panel()->model().email().isEmpty());
    EXPECT_TRUE(window->isVisible());
    render(*window, QStringLiteral("window"));
}

TEST(SignInWindowTest, AGoneModelShowsNothing)
{
    SignInWindowController controller([] { return nullptr; });
    controller.show();
    EXPECT_FALSE(controller.window());
}
