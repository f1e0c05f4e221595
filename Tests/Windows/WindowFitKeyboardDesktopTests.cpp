// The windows from the keyboard in the headless desktop, light and dark (run again at scale 2 by
// CTest): a focus ring that stands out at least 3:1 on each kind of control; the Tab order of
// setup, sign-in and Settings; the keys that change Settings' tab and open it.
#include "HistoryFixture.h"
#include "WindowFitFixture.h"

#include "Shell/ModelParts.h"
#include "Style/ParloStyle.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeSignInAccount.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"
#include "Windows/HistoryRow.h"
#include "Windows/HistoryView.h"
#include "Windows/HistoryWindow.h"
#include "Windows/HomePageCards.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingPages.h"
#include "Windows/OnboardingView.h"
#include "Windows/RowAction.h"
#include "Windows/SidebarLink.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"
#include "Windows/SignInWindowController.h"
#include "Windows/WindowFit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

using namespace WindowFitTesting;

// Each control is pictured twice at the same spot, first with the focus on the bare window and
// then on the control itself, so what differs between the two pictures is what the focus draws.
// The controls are built anew for each appearance.
TEST_F(WindowFitTest, TheFocusRingStandsOutOnEveryKindOfControl)
{
    makeReady();
    for (const auto &[appearance, name] : appearances) {
        SCOPED_TRACE(name);
        QWidget window;
        AppColors::forceAppearance(&window, appearance);
        auto *column = new QVBoxLayout(&window);
        auto *button = new QPushButton(QStringLiteral("Try again"), &window);
        auto *flat = new QPushButton(QStringLiteral("Flat"), &window);
        flat->setFlat(true);
        auto *check = new QCheckBox(QStringLiteral("Open at log-in"), &window);
        auto *radio = new QRadioButton(QStringLiteral("Yes"), &window);
        auto *combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("Readable text"), QStringLiteral("LaTeX")});
        auto *field = new QLineEdit(&window);
        auto *list = new QListWidget(&window);
        list->addItems({QStringLiteral("Home"), QStringLiteral("History")});
        // The ring has to stand out against a selected row as well, so the list has one before its
        // first picture is taken.
        list->setCurrentRow(0);
        // A list view grows into the spare height of a column; fixing its height leaves room for
        // the other controls.
        list->setFixedHeight(80);
        auto *tabs = new QTabBar(&window);
        tabs->addTab(QStringLiteral("General"));
        tabs->addTab(QStringLiteral("Account"));
        auto *link = new SidebarLink(&window);
        link->setText(QStringLiteral("Settings"));
        // Two of these are plain push buttons with the same class name, so the position in this
        // list is what keeps their pictures apart in the file names below.
        const QList<QWidget *> controls {button, flat, check, radio, combo,
                                         field,  list, tabs,  link};
        for (QWidget *each : controls)
            column->addWidget(each);
        window.resize(320, 480);
        // A widget has the focus only while its window is the active one, so this has to come
        // before the first picture.
        showActive(window);
        for (QWidget *each : controls) {
            const QString kind = QString::fromLatin1(each->metaObject()->className());
            // Takes the focus off the control tested before, so that the first picture shows this
            // one at rest.
            window.setFocus(Qt::OtherFocusReason);
            settle();
            // The margin catches a ring painted outside the control's edge: a control at (10, 20)
            // of 100 by 30 is pictured from (6, 16) at 108 by 38.
            const QRect around = inWindow(each).adjusted(-4, -4, 4, 4);
            const QImage before = window.grab(around).toImage();
            // The focus comes with the reason the Tab key gives, which a control or style may
            // treat differently from a click.
            each->setFocus(Qt::TabFocusReason);
            settle();
            // A control that refused the focus would give two equal pictures and look like one
            // whose ring is missing, so the two cases are told apart here.
            ASSERT_TRUE(each->hasFocus()) << kind.toStdString();
            const QImage after = window.grab(around).toImage();
            ASSERT_EQ(before.size(), after.size());
            // The ring: pixels that stand out 3:1 from what was there before (the window, the
            // control's face, a selected row). At least half a ring's length of them.
            const qint64 ring = WidgetRendering::pixelsStandingOut(before, after, 3.0);
            // The pictures count device pixels while widget sizes are in logical ones, so the
            // length asked for grows with the scale.
            const double ratio = after.devicePixelRatio();
            // Half a ring is one width plus one height, and the caps keep a large control from
            // needing more than a moderate stretch. A control of 200 by 30 at scale 2 needs (120 +
            // 30) * 2 = 300 pixels.
            const int focusWidth = std::min(each->width(), 120);
            const int least = int((focusWidth + std::min(each->height(), 40)) * ratio);
            EXPECT_GE(ring, least) << kind.toStdString() << " " << name;
            // The check above does not stop the test, so both pictures are saved for a control
            // that fails it too.
            after.save(TestHome::picturePath(
                QStringLiteral("focus-%1-%2-%3-%4.png")
                    .arg(kind, each->accessibleName() + QString::number(controls.indexOf(each)),
                         name, scaleName())));
            before.save(TestHome::picturePath(
                QStringLiteral("focus-before-%1-%2-%3.png")
                    .arg(QString::number(controls.indexOf(each)), name, scaleName())));
        }
    }
}

// Opens each page in a window of its own, records where Tab goes from the first focused widget,
// and then checks the order by position relative to Back in that record.
TEST_F(WindowFitTest, SetupPagesTabThroughTheirFieldsThenBackAndContinue)
{
    makeReady();
    for (const OnboardingPage page :
         {OnboardingPage::microphone, OnboardingPage::key, OnboardingPage::tryIt,
          OnboardingPage::math, OnboardingPage::done}) {
        SCOPED_TRACE(rawValue(page).toStdString());
        OnboardingWindow window(ModelParts::onboarding(*model), [page] { return page; }, {});
        showActive(window);
        OnboardingView *view = window.view();
        ASSERT_TRUE(view);
        QWidget *first = QApplication::focusWidget();
        ASSERT_TRUE(first);
        // Tells whether the page holds a control that Tab can reach, leaving out scroll areas. A
        // page without one cannot get the focus back after Continue, so the last check is made
        // only when this is true.
        bool pageTakesFocus = false;
        for (const QWidget *each : view->content()->findChildren<QWidget *>())
            pageTakesFocus |= each->isVisible() && each->isEnabled()
                && (each->focusPolicy() & Qt::TabFocus) && !qobject_cast<const QScrollArea *>(each);
        // The practice box, the field to fill in, has the focus when its page opens; elsewhere
        // what Return presses (Continue here) has it.
        if (page == OnboardingPage::tryIt)
            EXPECT_TRUE(view->content()->isAncestorOf(first))
                << first->metaObject()->className() << " " << first->objectName().toStdString();
        else
            EXPECT_EQ(first, view->defaultButton())
                << first->metaObject()->className() << " " << first->objectName().toStdString();
        // The record starts with the widget that already has the focus. Twelve steps may go round
        // more than once, and indexOf then finds the first Back.
        const QList<QWidget *> chain = tabChain(window, 12);
        const qsizetype back = chain.indexOf(view->backButton());
        // indexOf gives -1 when Tab did not reach Back, and the next line makes sure something
        // follows it, so both must hold before the chain is indexed. In the chain next, box, Back,
        // next, box, Back is at 2, position 3 must be next and position 4 must lie on the page.
        ASSERT_GE(back, 0);
        ASSERT_LT(back + 1, chain.size());
        EXPECT_EQ(chain[back + 1], view->nextButton());
        // Before Back only the page's own controls (no bare scroll area); after Continue the
        // focus comes round to the page.
        for (qsizetype i = 0; i < back; ++i)
            if (chain[i] != view->nextButton()) {
                // The next button may open with the focus and so come first in the chain, which is
                // why it is passed over here.
                EXPECT_TRUE(view->content()->isAncestorOf(chain[i]))
                    << chain[i]->metaObject()->className();
            }
        if (pageTakesFocus && back + 2 < chain.size()) {
            EXPECT_TRUE(view->content()->isAncestorOf(chain[back + 2]))
                << chain[back + 2]->metaObject()->className();
        }
    }
}

// White space alone must not count as practice, though the box then holds text; words typed after
// it must.
TEST_F(WindowFitTest, ThePracticeBoxCountsWordsAndLetsTabOut)
{
    makeReady();
    OnboardingWindow window(ModelParts::onboarding(*model), [] { return OnboardingPage::tryIt; },
                            {});
    showActive(window);
    auto *page = qobject_cast<TryItPage *>(window.view()->content());
    ASSERT_TRUE(page);
    ASSERT_EQ(QApplication::focusWidget(), page->practiceBox());
    // Looks only at labels that would show whenever the page does, so a hidden label that already
    // carries the text does not count.
    const auto saysDone = [page] {
        for (const QLabel *label : page->findChildren<QLabel *>())
            if (label->isVisibleTo(page) && label->text().contains(QStringLiteral("That’s it.")))
                return true;
        return false;
    };
    // Four line breaks and three spaces leave the box with text but without a word, which
    // separates an empty box from an empty practice.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(page->practiceBox(), Qt::Key_Return);
    QTest::keyClicks(page->practiceBox(), QStringLiteral("   "));
    EXPECT_FALSE(page->practiceBox()->toPlainText().isEmpty());
    EXPECT_TRUE(page->practice().isEmpty());
    EXPECT_FALSE(saysDone());
    // Tab leaves the box for Back, typing nothing.
    const QString typed = page->practiceBox()->toPlainText();
    // A multi-line text edit types a tab character by default, so the test checks both where the
    // focus went and that the text stayed the same.
    QTest::keyClick(page->practiceBox(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.view()->backButton());
    EXPECT_EQ(page->practiceBox()->toPlainText(), typed);
    page->practiceBox()->setFocus();
    // The white space from before is still in the box, so these words are found behind it.
    QTest::keyClicks(page->practiceBox(), QStringLiteral("x squared"));
    EXPECT_TRUE(saysDone());
}

// The test sets no focus itself, so the widget found is the one the window chose on opening.
TEST_F(WindowFitTest, TheSignInWindowOpensWithTheEmailFieldFocused)
{
    SignInWindowController controller([] { return signInPanelWithEveryProvider(); });
    controller.show();
    // The application has no focus widget until one of its windows is active, so the test waits up
    // to ten seconds for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.window(), 10000));
    settle();
    auto *focused = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->accessibleName(), QStringLiteral("Email"));
    // Typing into the field must also reach the panel's model, not just the text on screen.
    QTest::keyClicks(focused, QStringLiteral("ana@example.com"));
    EXPECT_EQ(controller.panel()->model().email(), QStringLiteral("ana@example.com"));
}

TEST_F(WindowFitTest, SettingsTabsFollowCtrlTabAndCtrlPageDown)
{
    makeView(false);
    showActive(*view);
    QTabWidget *tabs = view->tabs();
    // The expected indexes below are counted from the first tab.
    ASSERT_EQ(tabs->currentIndex(), 0);
    // From a control inside the page, as a person would press them.
    QWidget *inside = view->findChild<QCheckBox *>();
    ASSERT_TRUE(inside);
    inside->setFocus(Qt::TabFocusReason);
    // Each step starts from the tab the one before left: 0, 1, 2, round to 0, back round to 2,
    // then 1. This covers both directions and the wrap at both ends.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    } steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_PageDown, Qt::ControlModifier, 2},
        {Qt::Key_Tab, Qt::ControlModifier, 0}, // round again
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 2},
        {Qt::Key_PageUp, Qt::ControlModifier, 1},
    };
    for (const auto &step : steps) {
        // Changing the tab hides the page that held the focus, so each key goes to whatever has
        // the focus by then.
        QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
        settle();
        EXPECT_EQ(tabs->currentIndex(), step.expected) << step.key;
    }
    // Tab goes through the tab bar and into the page, never to a bare scroll area.
    tabs->setCurrentIndex(0);
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    const QList<QWidget *> chain = tabChain(*view, 6);
    for (QWidget *each : chain)
        EXPECT_FALSE(qobject_cast<QScrollArea *>(each)) << "a scroll area takes the focus";
    // The first entry is the tab bar itself and the second is the first stop after it, which must
    // lie on the current page.
    ASSERT_GE(chain.size(), 2);
    EXPECT_TRUE(tabs->currentWidget()->isAncestorOf(chain[1]))
        << chain[1]->metaObject()->className() << " " << chain[1]->objectName().toStdString();
}

// One counter serves all three ways to open Settings, so its running value shows a key that did
// nothing as well as one that acted twice.
TEST_F(WindowFitTest, TheMainWindowAnswersReturnOnSettingsAndCtrlComma)
{
    makeReady();
    MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
    int opened = 0;
    main.openSettings = [&opened] { ++opened; };
    showActive(main);
    auto *link = main.findChild<SidebarLink *>();
    ASSERT_TRUE(link);
    link->setFocus(Qt::TabFocusReason);
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_EQ(opened, 1);
    QTest::keyClick(link, Qt::Key_Space);
    EXPECT_EQ(opened, 2);
    // The focus moves to the list first, so the shortcut is tried away from the link that also
    // opens Settings.
    main.findChild<QListWidget *>()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(opened, 3);
    EXPECT_FALSE(main.findChild<QListWidget *>()->accessibleName().isEmpty());
}
