// Setup from the keyboard alone, in the headless desktop: each page opens with the focus on what
// moves on (or in the field it asks for), Return does that, and Tab stops only on named,
// visible controls, the links to the privacy policy and the terms among them.
#include "MainWindowFixture.h"

#include "Account/WebSignIn.h"
#include "Shell/ModelParts.h"
#include "Style/ParloStyle.h"
#include "Support/TestHome.h"
#include "Windows/LinkLabel.h"
#include "Windows/OnboardingView.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using P = OnboardingPage;

// Takes what the desktop would open in a browser.
class Browser : public QObject
{
    Q_OBJECT

public:
    Browser()
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~Browser() override
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

// What assistive technology calls a widget.
QString nameOf(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

std::string describe(const QWidget *widget)
{
    if (!widget)
        return "nothing";
    return QStringLiteral("%1 “%2”")
        .arg(QString::fromLatin1(widget->metaObject()->className()),
             nameOf(const_cast<QWidget *>(widget)))
        .toStdString();
}

class SetupKeyboardTest : public MainWindowFixture
{
protected:
    void SetUp() override { useParloStyle(); }

    static void press(Qt::Key key)
    {
        QWidget *target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeWindow();
        QTest::keyClick(target, key);
        settle();
    }
};

} // namespace

// (page, its state) → where the focus starts, and the page after Return.
TEST_F(SetupKeyboardTest, EachPageStartsOnItsWayForwardAndReturnTakesIt)
{
    enum class State { plain, signedIn, codeTyped, noMicrophone, noAccessibility, modelFailed };
    struct Case
    {
        P page;
        State state;
        const char *focused; // the name of the control with the focus; "" for none
        P after; // the page after Return
        bool completes = false;
    };
    const Case cases[] = {
        {P::welcome, State::plain, "Get started", P::signIn},
        // Not signed in: nothing moves on until the user signs in, and Return never goes back.
        {P::signIn, State::plain, "", P::signIn},
        {P::signIn, State::signedIn, "Continue", P::microphone},
        // A typed code still in its field (its sixth digit sent it, and the keyring did not
        // answer): Return signs in with it, and signing in moves on.
        {P::signIn, State::codeTyped, "Code", P::microphone},
        {P::microphone, State::noMicrophone, "Allow microphone", P::microphone},
        {P::microphone, State::plain, "Continue", P::accessibility},
        {P::accessibility, State::noAccessibility, "Open Accessibility settings", P::accessibility},
        {P::accessibility, State::plain, "Continue", P::model},
        // A failed download's "Try again" is there, but Return goes on.
        {P::model, State::modelFailed, "Continue", P::key},
        {P::key, State::plain, "Continue", P::tryIt},
        // The practice box is the field the page asks for: Return is a line break in it.
        {P::tryIt, State::plain, "Practice box", P::tryIt},
        {P::math, State::plain, "Continue", P::done},
        {P::done, State::plain, "Start using Parlo", P::done, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.page).toStdString() + " " + std::to_string(int(c.state)));
        permissions->microphone = c.state != State::noMicrophone;
        permissions->accessibility = c.state != State::noAccessibility;
        token.reset();
        makeReady();
        if (c.state == State::signedIn) {
            TesselSettings settings = model->settings();
            settings.accountEmail = QStringLiteral("ada@example.org");
            model->settingsHolder().set(settings);
            token = QStringLiteral("token");
            model->formatterHolder().makeFormatter();
            ASSERT_FALSE(model->account().needsSignIn());
        }
        if (c.state == State::modelFailed) {
            speechModel().failure = QStringLiteral("The download was interrupted.");
            model->speechModel().load();
            clock->advance(loadSeconds + 1);
            ASSERT_EQ(model->speechModel().state().kind(), ModelState::Kind::failed);
        }
        const QString email = QStringLiteral("ana@example.com");
        const QString code = QStringLiteral("424242");
        if (c.state == State::codeTyped) {
            model->account().setSignInProviders(ParloServer::Providers {false, false, true});
            accountOperations->codes.clear();
            accountOperations->codesSent.clear();
            accountOperations->finishing = [this](const QString &address, const QString &) {
                if (accountOperations->codes.size() == 1)
                    throw KeyringNotAnswering();
                TesselSettings settings = model->settings();
                settings.accountEmail = address;
                model->settingsHolder().set(settings);
                model->account().setSignedIn(true);
            };
        }
        int finished = 0;
        OnboardingWindow window(
            ModelParts::onboarding(*model), [&c] { return c.page; }, [&finished] { ++finished; });
        showActive(window);
        OnboardingView *view = window.view();
        ASSERT_TRUE(view);
        if (c.state == State::codeTyped) {
            // The e-mail step from the keyboard: the address and Return, then the code.
            ASSERT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("Email"));
            QTest::keyClicks(QApplication::focusWidget(), email);
            press(Qt::Key_Return);
            ASSERT_EQ(accountOperations->codesSent, QStringList {email});
            QTest::keyClicks(QApplication::focusWidget(), code);
            settle();
            ASSERT_EQ(accountOperations->codes, QStringList {code});
            ASSERT_EQ(view->page(), P::signIn);
            for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
                AppColors::forceAppearance(&window, appearance);
                settle();
                window.grab().save(TestHome::picturePath(
                    QStringLiteral("setup-code-typed-%1.png")
                        .arg(appearance == Appearance::dark ? "dark" : "light")));
            }
        }
        QWidget *focused = QApplication::focusWidget();
        const QString expected = QString::fromUtf8(c.focused);
        // With nothing to take it yet, the view holds it: no Tab stop, so Return presses nothing.
        if (expected.isEmpty())
            EXPECT_TRUE(!focused || focused == view || view->content()->isAncestorOf(focused))
                << describe(focused);
        else
            EXPECT_EQ((focused ? nameOf(focused) : QString()).toStdString(), expected.toStdString())
                << describe(focused);
        EXPECT_NE(focused, view->backButton());

        press(Qt::Key_Return);
        if (c.completes) {
            EXPECT_EQ(finished, 1);
            EXPECT_TRUE(model->settings().hasCompletedOnboarding);
            continue;
        }
        ASSERT_TRUE(window.view());
        EXPECT_EQ(window.view()->page(), c.after) << describe(focused);
        if (c.state == State::codeTyped) {
            EXPECT_EQ(accountOperations->codes, QStringList({code, code}));
        }
        window.close();
        model.reset();
    }
}

// From each page's first state, Tab visits named, visible, enabled controls only, the page's own
// before Back and Continue, and reaches the links; Return on a link opens its page.
TEST_F(SetupKeyboardTest, TabStopsAreNamedAndVisibleAndReachTheLinks)
{
    permissions->microphone = false;
    makeReady();
    for (const P page : allCases<P>()) {
        SCOPED_TRACE(rawValue(page).toStdString());
        OnboardingWindow window(ModelParts::onboarding(*model), [page] { return page; }, {});
        showActive(window);
        OnboardingView *view = window.view();
        ASSERT_TRUE(view);
        if (!QApplication::focusWidget() || QApplication::focusWidget() == view)
            press(Qt::Key_Tab);
        QList<QWidget *> stops;
        for (int i = 0; i < 16; ++i) {
            QWidget *each = QApplication::focusWidget();
            ASSERT_TRUE(each);
            if (stops.contains(each))
                break;
            stops << each;
            EXPECT_TRUE(each->isVisible() && each->isEnabled()) << describe(each);
            EXPECT_FALSE(nameOf(each).trimmed().isEmpty()) << describe(each);
            EXPECT_TRUE(each == view->backButton() || each == view->nextButton()
                        || view->content()->isAncestorOf(each))
                << describe(each);
            press(Qt::Key_Tab);
        }
        const auto back = stops.indexOf(view->backButton());
        if (back >= 0 && back + 1 < stops.size() && view->nextButton()->isEnabled()) {
            EXPECT_EQ(stops[back + 1], view->nextButton());
        }
        std::string chain;
        for (const QWidget *each : stops)
            chain += describe(each) + "; ";

        // Every link in view is a stop: the privacy policy on the math page, the privacy policy
        // and the terms under the sign-in choices.
        for (LinkLabel *link : view->content()->findChildren<LinkLabel *>())
            if (link->isVisible()) {
                EXPECT_TRUE(stops.contains(link)) << describe(link) << " not in " << chain;
            }
        if (page == P::math) {
            auto *policy = view->content()->findChild<LinkLabel *>();
            ASSERT_TRUE(policy);
            EXPECT_EQ(nameOf(policy), QStringLiteral("Privacy policy"));
            EXPECT_TRUE(stops.contains(policy));
        }

        // Return on a link opens its page and leaves the setup page where it is.
        for (QWidget *each : stops)
            if (auto *link = qobject_cast<LinkLabel *>(each)) {
                Browser browser;
                link->setFocus(Qt::TabFocusReason);
                settle();
                press(Qt::Key_Return);
                EXPECT_EQ(browser.opened.size(), 1) << describe(link);
                EXPECT_EQ(window.view()->page(), page);
            }
    }
}

// The sixth digit of the code signs in and setup moves on by itself: a Return typed right after
// the code was meant for the sign-in page, and must not press the microphone page's button
// before the user has seen that page.
TEST_F(SetupKeyboardTest, AReturnTypedAfterTheCodeDoesNotActOnThePageSetupMovedOnTo)
{
    makeReady();
    model->account().setSignInProviders(ParloServer::Providers {false, false, true});
    accountOperations->finishing = [this](const QString &address, const QString &) {
        TesselSettings settings = model->settings();
        settings.accountEmail = address;
        model->settingsHolder().set(settings);
        model->account().setSignedIn(true);
    };
    OnboardingWindow window(ModelParts::onboarding(*model), [] { return P::signIn; }, {});
    showActive(window);
    ASSERT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("Email"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ana@example.com"));
    press(Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("424242"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.view()->page() == P::microphone; }, 10000));
    settle();

    press(Qt::Key_Return);
    press(Qt::Key_Space);
    EXPECT_EQ(window.view()->page(), P::microphone);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        AppColors::forceAppearance(&window, appearance);
        settle();
        window.grab().save(
            TestHome::picturePath(QStringLiteral("setup-moved-on-after-code-%1.png")
                                      .arg(appearance == Appearance::dark ? "dark" : "light")));
    }
    // Once the page has been there a moment, Return takes its way forward again.
    clock->advance(OnboardingView::settleSeconds + 0.05);
    EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("Continue"));
    press(Qt::Key_Return);
    EXPECT_EQ(window.view()->page(), P::accessibility);
}

#include "SetupKeyboardDesktopTests.moc"
