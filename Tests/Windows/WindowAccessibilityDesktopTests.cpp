// What a screen reader finds of Parlo's windows over the headless desktop's AT-SPI bus: every
// window a frame or a dialog named by its title, no frame inside one; the Sign in window's focus
// in its e-mail field however late the service answers; one focus event as the focus enters the
// main window's sidebar.
#include "AccessibleTree.h"
#include "HistoryFixture.h"
#include "SettingsFixture.h"
#include "VoiceLabFixture.h"

#include "Panels/HUDPanel.h"
#include "Panels/PillPanel.h"
#include "Panels/ResultBoxPanel.h"
#include "Shell/ModelParts.h"
#include "Support/AccessibleEvents.h"
#include "Support/TestHome.h"
#include "Windows/HistoryWindow.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingView.h"
#include "Windows/SidebarLink.h"
#include "Windows/SignInWindowController.h"
#include "Windows/VoiceLabWindow.h"

#include <QAccessible>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <atspi/atspi-constants.h>

namespace {

using AccessibleTree::Node;

QString describe(const Node &node)
{
    return QStringLiteral("%1 “%2”").arg(node.role).arg(node.name);
}

class WindowAccessibilityTest : public SettingsFixture
{
protected:
    void SetUp() override
    {
        useParloStyle();
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            << "Qt's accessibility bridge did not connect";
        ASSERT_TRUE(reader.connected());
        busName = reader.waitForOurName();
        ASSERT_FALSE(busName.isEmpty()) << "this process is not on the accessibility desktop";
    }

    // The focused objects of this process on the bus.
    QList<Node> focusedOnTheBus()
    {
        QList<Node> found;
        for (const Node &node : reader.tree(busName))
            if (node.has(ATSPI_STATE_FOCUSED))
                found << node;
        return found;
    }

    void save(QWidget &window, const QString &name, Appearance appearance)
    {
        AppColors::forceAppearance(&window, appearance);
        settle();
        const QString file
            = QStringLiteral("%1-%2.png")
                  .arg(name, QLatin1String(appearance == Appearance::dark ? "dark" : "light"));
        EXPECT_TRUE(window.grab().save(TestHome::picturePath(file))) << file.toStdString();
    }

    AccessibleTree::TreeReader reader;
    QString busName;
};

TEST_F(WindowAccessibilityTest, EveryWindowIsAFrameOrADialogNamedByItsTitleWithNoFrameInside)
{
    makeReady();
    MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
    makeView();
    SignInWindowController signIn([] { return signInPanelWithEveryProvider(); });
    OnboardingWindow setup(ModelParts::onboarding(*model), [] { return OnboardingPage::welcome; },
                           {});
    HistoryFixture history;
    HistoryWindow historyWindow(history.services());
    VoiceLabFixture lab;
    VoiceLabWindow voiceLab(lab.services());
    PillPanel bar;
    HUDPanel card;
    ResultBoxPanel resultBox;

    signIn.show();
    QList<QWidget *> windows {&main,     view.get(), signIn.window(), &setup,    &historyWindow,
                              &voiceLab, &bar,       &card,           &resultBox};
    for (QWidget *window : windows)
        window->show();
    for (QWidget *window : windows)
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << window->windowTitle().toStdString();
    settle();
    // Setup's line between the page and its footer is drawn, not stopped on.
    QFrame *line = nullptr;
    for (QFrame *each : setup.findChildren<QFrame *>())
        if (each->frameShape() == QFrame::HLine && each->isVisible())
            line = each;
    ASSERT_TRUE(line) << "setup has no line above its footer";

    const QList<Node> nodes = reader.tree(busName);
    QStringList titles;
    for (QWidget *window : windows)
        titles << window->windowTitle();
    QStringList topLevel;
    for (const Node &node : nodes) {
        // Hidden helpers (History's row-drawing window) are no window a reader meets.
        if (node.ancestorsRoles.size() != 1 || !node.has(ATSPI_STATE_VISIBLE))
            continue;
        topLevel << node.name;
        EXPECT_TRUE(node.role == ATSPI_ROLE_FRAME || node.role == ATSPI_ROLE_DIALOG)
            << describe(node).toStdString();
        EXPECT_FALSE(node.name.isEmpty()) << describe(node).toStdString();
    }
    for (const QString &title : titles)
        EXPECT_TRUE(topLevel.contains(title))
            << title.toStdString() << " not among " << topLevel.join(u',').toStdString();
    // Inside a window nothing is a frame (the role of a window) and no line is stopped on.
    int separators = 0;
    for (const Node &node : nodes) {
        if (node.ancestorsRoles.size() < 2)
            continue;
        EXPECT_NE(node.role, uint(ATSPI_ROLE_FRAME))
            << describe(node).toStdString() << " in "
            << node.ancestorsNames.join(QStringLiteral(" > ")).toStdString();
        if (node.role == ATSPI_ROLE_SEPARATOR) {
            ++separators;
            EXPECT_FALSE(node.has(ATSPI_STATE_FOCUSABLE));
            EXPECT_TRUE(node.name.isEmpty());
        }
    }
    EXPECT_GE(separators, 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(line)->role(), QAccessible::Separator);
}

// The service answers only after the window has opened: until then the notice's links are all
// that can take the focus, and the window gives it to "Privacy policy". Once the form shows, the
// e-mail field has it, so that typing goes there at once; Escape closes the window.
TEST_F(WindowAccessibilityTest, SignInGivesTheEmailFieldTheFocusWhenASlowServiceAnswers)
{
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        auto account = std::make_shared<FakeSignInAccount>();
        SignInWindowController signIn(
            [account] { return new SignInPanel(new SignInPanelModel(account)); });
        signIn.show();
        QWidget *window = signIn.window();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10000));
        settle();
        ASSERT_EQ(signIn.panel()->model().state(), SignInPanelModel::State::connecting);
        auto *email = signIn.panel()->findChild<QLineEdit *>();
        ASSERT_TRUE(email);
        ASSERT_FALSE(email->isVisible());

        account->providers = ParloServer::Providers {true, true, true};
        emit signIn.panel()->model().changed();
        ASSERT_TRUE(QTest::qWaitFor([&] { return email->isVisible(); }, 10000));
        // Windows closed by the tests before may pass the activation round once more.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10000));
        settle();
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Email"));
        const QList<Node> focused = focusedOnTheBus();
        ASSERT_EQ(focused.size(), 1);
        EXPECT_EQ(focused.first().name, QStringLiteral("Email"));
        EXPECT_EQ(focused.first().role, uint(ATSPI_ROLE_TEXT));
        // Typed at once, the address arrives in the field.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ana@example.com"));
        EXPECT_EQ(email->text(), QStringLiteral("ana@example.com"));
        save(*window, QStringLiteral("sign-in-slow-service"), appearance);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(window->isVisible());
    }
}

class SidebarFocusTest : public WindowAccessibilityTest
{
protected:
    // The focus events of this process heard while `act` runs: the objects named, in order.
    // `window` is active before `act`; a change of its name marks the end of what is heard.
    QStringList focusEvents(AccessibleEvents &events, const std::function<void()> &act,
                            QWidget *window)
    {
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, 10000));
        settle();
        events.drain(window);
        events.events.clear();
        act();
        settle();
        // The focus event itself, then all that came with it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(events.events.cbegin(), events.events.cend(),
                                   [](const AccessibleEvents::Event &event) {
                                       return event.interface == u"Focus";
                                   });
            },
            10000))
            << "no focus event";
        events.drain(window);
        QStringList named;
        for (const AccessibleEvents::Event &event : events.events)
            if (event.sender == busName
                && ((event.interface == u"Focus" && event.member == u"Focus")
                    || (event.member == u"StateChanged" && event.detail == u"focused"
                        && event.detail1 == 1)))
                named << event.member + QLatin1Char(' ')
                        + describe(reader.node(busName, event.path));
        return named;
    }
};

TEST_F(SidebarFocusTest, EnteringTheSidebarOrMovingInItSendsOneFocusEventForTheItem)
{
    makeReady();
    MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
    showActive(main);
    auto *link = main.findChild<SidebarLink *>();
    ASSERT_TRUE(link);
    AccessibleEvents events({QStringLiteral("focus:"),
                             QStringLiteral("object:state-changed:focused"),
                             QStringLiteral("object:property-change:accessible-name")});
    // The bridge hears of the listener a moment later: the focus moves until events come.
    ASSERT_TRUE(events.heard(
        [&] {
            if (link->hasFocus())
                main.setFocus(Qt::OtherFocusReason);
            else
                link->setFocus(Qt::TabFocusReason);
        },
        [](const AccessibleEvents::Event &event) { return event.interface == u"Focus"; }))
        << "no focus event reached the accessibility bus";
    link->setFocus(Qt::TabFocusReason);
    settle();

    const QString home = QStringLiteral(" %1 “Home”").arg(int(ATSPI_ROLE_LIST_ITEM));
    const QString history = QStringLiteral(" %1 “History”").arg(int(ATSPI_ROLE_LIST_ITEM));
    // Tab round from Settings, through the page, into the list.
    QStringList heard;
    QWidget *at = link;
    for (int step = 0; step < 40 && at != main.sidebar(); ++step) {
        heard = focusEvents(
            events, [&] { QTest::keyClick(at, Qt::Key_Tab); }, &main);
        at = QApplication::focusWidget();
    }
    ASSERT_EQ(at, main.sidebar());
    EXPECT_EQ(heard,
              QStringList({QStringLiteral("StateChanged") + home, QStringLiteral("Focus") + home}))
        << heard.join(QStringLiteral("; ")).toStdString();
    // The arrow keys: the next item alone.
    heard = focusEvents(
        events, [&] { QTest::keyClick(main.sidebar(), Qt::Key_Down); }, &main);
    EXPECT_EQ(
        heard,
        QStringList({QStringLiteral("StateChanged") + history, QStringLiteral("Focus") + history}))
        << heard.join(QStringLiteral("; ")).toStdString();
    // The window activated anew while the list has the focus: said again, once.
    SettingsView &other = makeView();
    showActive(other);
    heard = focusEvents(
        events, [&] { showActive(main); }, &other);
    ASSERT_EQ(QApplication::focusWidget(), main.sidebar());
    EXPECT_EQ(
        heard,
        QStringList({QStringLiteral("StateChanged") + history, QStringLiteral("Focus") + history}))
        << heard.join(QStringLiteral("; ")).toStdString();
}

} // namespace
