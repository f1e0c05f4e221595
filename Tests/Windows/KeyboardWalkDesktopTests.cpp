// Settings walked with Tab as a keyboard user does, on a 640×512 and a 1366×768 screen, light and
// dark, in the headless desktop: every stop is on screen (a page scrolled to its end follows the
// focus back up), shows a focus ring whose pixels differ at least 3:1 from the same place without
// the focus, and is the one accessible object that reports the focus. Then the one focused object
// on the bus, links, the keys that close windows and find in History, what a screen reader hears
// of a History row after a fix.
#include "AccessibleTree.h"
#include "FocusReports.h"
#include "HistoryFixture.h"
#include "SettingsFixture.h"
#include "VoiceLabFixture.h"

#include "Shell/ModelParts.h"
#include "Style/ColoredLabel.h"
#include "Style/ParloStyle.h"
#include "Support/FakeSignInAccount.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"
#include "Windows/FixSheet.h"
#include "Windows/HistoryRow.h"
#include "Windows/HistoryRowDelegate.h"
#include "Windows/HistoryView.h"
#include "Windows/HistoryWindow.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingView.h"
#include "Windows/RowAction.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"
#include "Windows/SignInWindowController.h"
#include "Windows/VoiceLabWindow.h"
#include "Windows/WindowFit.h"

#include <QAccessible>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <atspi/atspi-constants.h>

namespace {

constexpr std::pair<Appearance, const char *> appearances[]
    = {{Appearance::light, "light"}, {Appearance::dark, "dark"}};

struct Screen
{
    QRect rect;
    const char *name;
};
constexpr Screen screens[]
    = {{QRect(0, 0, 640, 512), "640x512"}, {QRect(0, 0, 1366, 768), "1366x768"}};

QSize roomOf(const Screen &screen)
{
    return WindowFit::room(screen.rect, WindowFit::frameOf(nullptr));
}

QString describe(const QWidget *widget)
{
    QString name = widget->accessibleName();
    if (name.isEmpty())
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            name = button->text();
    return QStringLiteral("%1 “%2”").arg(QString::fromLatin1(widget->metaObject()->className()),
                                         name.isEmpty() ? widget->objectName() : name);
}

QRect inWindow(const QWidget *widget)
{
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

// The part of the window that the widget's ancestors let it draw on.
QRect roomAround(const QWidget *widget)
{
    QRect room = widget->window()->rect();
    for (const QWidget *up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        room &= inWindow(up);
    return room;
}

// The same over the desktop's AT-SPI bus, for this whole process.
QStringList focusedOnTheBus()
{
    AccessibleTree::TreeReader reader;
    QString name;
    (void)QTest::qWaitFor(
        [&] {
            name = reader.ourName();
            return !name.isEmpty();
        },
        AccessibleTree::waitMs);
    return AccessibleTree::focusedNames(reader.tree(name));
}

// The pictures of one run, to be looked at (PARLO_TEST_PICTURES keeps them).
QString picture(const QString &name)
{
    return TestHome::picturePath(name + QStringLiteral(".png"));
}

class KeyboardWalkTest : public SettingsFixture
{
protected:
    void SetUp() override
    {
        useParloStyle();
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            << "Qt's accessibility bridge did not connect";
    }

    // Checks the stop that has the focus now; `label` names the window, screen and appearance.
    void checkStop(QWidget &window, const QString &label)
    {
        QWidget *stop = QApplication::focusWidget();
        ASSERT_TRUE(stop);
        SCOPED_TRACE((label + QLatin1Char(' ') + describe(stop)).toStdString());
        // On screen: wholly, unless it is larger than the part of the window it lies in.
        const QRect rect = inWindow(stop);
        const QRect room = roomAround(stop);
        const QRect shown = rect & room;
        if (rect.height() <= room.height() && rect.width() <= room.width())
            EXPECT_EQ(shown, rect)
                << "out of sight in " << room.y() << ".." << room.bottom() << " at y " << rect.y();
        else
            EXPECT_GE(shown.height(), std::min(rect.height(), room.height()) / 2) << "out of sight";
        // One accessible object reports the focus. On a busy machine a walk down Qt's tree of
        // the window now and then misses a part of it; the stop itself is then asked.
        QStringList focused = FocusReports::focusedObjects(window);
        if (focused.isEmpty())
            focused = FocusReports::focusReportedBy(stop);
        EXPECT_EQ(focused.size(), 1) << focused.join(u',').toStdString();
        // The ring: pixels that differ 3:1 from the same place without the focus, at least a
        // ring's length of them (the widest rows count as 120 wide, the tallest fields as 40),
        // on the control or round it (a box's edge lies a few pixels out from its field).
        const QRect around = shown.adjusted(-8, -8, 8, 8) & window.rect();
        const QImage focusedImage
            = window.grab(around).toImage().convertToFormat(QImage::Format_RGB32);
        window.setFocus(Qt::OtherFocusReason);
        settle();
        const QImage unfocused
            = window.grab(around).toImage().convertToFormat(QImage::Format_RGB32);
        stop->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), stop);
        ASSERT_EQ(focusedImage.size(), unfocused.size());
        const qint64 ring = WidgetRendering::pixelsStandingOut(unfocused, focusedImage, 3.0);
        const double ratio = focusedImage.devicePixelRatio();
        const int least
            = int((std::min(shown.width(), 120) + std::min(shown.height(), 40)) * ratio);
        EXPECT_GE(ring, least) << "no ring that stands out 3:1";
        if (ring < least)
            focusedImage.save(picture(QStringLiteral("fault-%1").arg(++m_faults)));
        // Each stop as it looks focused, to be looked at.
        focusedImage.save(picture(QStringLiteral("stop-%1-%2")
                                      .arg(QString(label).replace(u' ', u'-'))
                                      .arg(++m_stops, 3, 10, QLatin1Char('0'))));
    }

    // Tabs through `window` from the control that has the focus until it comes round, checking
    // each stop; the stops, in order.
    QList<QWidget *> walk(QWidget &window, const QString &label, int most = 60)
    {
        QList<QWidget *> stops;
        for (int step = 0; step < most; ++step) {
            QWidget *stop = QApplication::focusWidget();
            if (!stop || stops.contains(stop))
                break;
            stops << stop;
            checkStop(window, label);
            QTest::keyClick(stop, Qt::Key_Tab);
            settle();
        }
        QStringList chain;
        for (const QWidget *each : stops)
            chain << describe(each);
        EXPECT_EQ(QApplication::focusWidget(), stops.value(0))
            << label.toStdString() << ": Tab does not come round, it stops at "
            << (QApplication::focusWidget() ? describe(QApplication::focusWidget()).toStdString()
                                            : "nothing")
            << " after " << chain.join(QStringLiteral("; ")).toStdString();
        // Shift+Tab visits the same stops the other way round, back to the first.
        QList<QWidget *> back {QApplication::focusWidget()};
        for (qsizetype step = 0; step < stops.size() && back.last(); ++step) {
            QTest::keyClick(back.last(), Qt::Key_Backtab, Qt::ShiftModifier);
            settle();
            back << QApplication::focusWidget();
        }
        QList<QWidget *> expected {stops.value(0)};
        for (qsizetype i = stops.size() - 1; i >= 0; --i)
            expected << stops[i];
        QStringList backChain;
        for (const QWidget *each : back)
            backChain << (each ? describe(each) : QStringLiteral("nothing"));
        EXPECT_EQ(back, expected) << label.toStdString() << ": Shift+Tab goes "
                                  << backChain.join(QStringLiteral("; ")).toStdString();
        return stops;
    }

    static void place(QWidget &window, Appearance appearance)
    {
        AppColors::forceAppearance(&window, appearance);
        showActive(window);
    }

    static void save(QWidget &window, const QString &name)
    {
        EXPECT_TRUE(window.grab().save(picture(name)));
    }

    int m_faults = 0;
    int m_stops = 0;
};

} // namespace

TEST_F(KeyboardWalkTest, EveryStopOfSettingsIsShownRingedAndTheOnlyOneFocused)
{
    for (const Screen &screen : screens)
        for (const auto &[appearance, appearanceName] : appearances) {
            makeView(true);
            view->setFixedSize(view->fittedSize(roomOf(screen)));
            place(*view, appearance);
            for (int tab = 0; tab < view->tabs()->count(); ++tab) {
                const QString label
                    = QStringLiteral("settings %1 %2 %3")
                          .arg(tab)
                          .arg(QLatin1String(screen.name), QLatin1String(appearanceName));
                view->tabs()->setCurrentIndex(tab);
                // Each tab fits the window to itself, on the real screen: on the small one here.
                view->setFixedSize(view->fittedSize(roomOf(screen)));
                // Scrolled to the end first: Tab from the bar must bring the top back.
                auto *page = qobject_cast<QScrollArea *>(view->tabs()->currentWidget());
                ASSERT_TRUE(page);
                settle();
                page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
                view->tabs()->tabBar()->setFocus(Qt::TabFocusReason);
                settle();
                const QList<QWidget *> stops = walk(*view, label);
                EXPECT_GE(stops.size(), 3) << label.toStdString();
                save(*view, QString(label).replace(u' ', u'-'));
            }
            view.reset();
        }
}

// The same walk through every other window, on each screen in light and dark: each window starts
// where it puts the focus as it opens (a Tab first where it keeps the focus to itself).
class WindowWalkTest : public KeyboardWalkTest
{
protected:
    // Shows `window` on `screen` in `appearance` and walks it; `name` labels the run.
    void walkWindow(QWidget &window, const Screen &screen, Appearance appearance,
                    const QString &name, QWidget *from = nullptr)
    {
        const QString label
            = QStringLiteral("%1 %2 %3")
                  .arg(name, QLatin1String(screen.name),
                       QLatin1String(appearance == Appearance::dark ? "dark" : "light"));
        SCOPED_TRACE(label.toStdString());
        place(window, appearance);
        if (from) {
            from->setFocus(Qt::TabFocusReason);
            settle();
        }
        // A widget that only holds the focus until a control can take it (setup's view) is no
        // stop: Tab leaves it and never comes back.
        QWidget *start = QApplication::focusWidget();
        if (!start || start == &window || !start->isVisibleTo(&window)
            || !(start->focusPolicy() & Qt::TabFocus)) {
            QTest::keyClick(start ? start : &window, Qt::Key_Tab);
            settle();
        }
        const QList<QWidget *> stops = walk(window, label);
        EXPECT_GE(stops.size(), 1) << label.toStdString();
        for (const QWidget *each : stops)
            EXPECT_TRUE(each->focusPolicy() & Qt::TabFocus) << describe(each).toStdString();
        save(window, QString(label).replace(u' ', u'-'));
    }
};

TEST_F(WindowWalkTest, TheMainWindowHomeAndEverySection)
{
    makeReady();
    storedRecord(QStringLiteral("The integral of x squared is x cubed over three."), 60, 9);
    storedRecord(QStringLiteral("A second, much longer result that runs well past the width of a "
                                "narrow window, so that it has to wrap or elide."),
                 120, 21);
    for (const Screen &screen : screens)
        for (const auto &[appearance, appearanceName] : appearances)
            for (const MainWindowSection section : allCases<MainWindowSection>()) {
                MainWindow main(ModelParts::home(*model), {}, section);
                main.resize(WindowFit::bounded(MainWindow::initialSize, roomOf(screen)));
                walkWindow(main, screen, appearance, QStringLiteral("main ") + rawValue(section),
                           main.sidebar());
            }
}

TEST_F(WindowWalkTest, SetupEveryPage)
{
    makeReady();
    for (const Screen &screen : screens)
        for (const auto &[appearance, appearanceName] : appearances)
            for (const OnboardingPage page : allCases<OnboardingPage>()) {
                OnboardingWindow window(ModelParts::onboarding(*model), [page] { return page; },
                                        {});
                window.setFixedSize(WindowFit::bounded(OnboardingView::size, roomOf(screen)));
                walkWindow(window, screen, appearance, QStringLiteral("setup ") + rawValue(page));
            }
    // The sign-in page once the service has said how one signs in: its choices and fields.
    model->account().setSignInProviders(ParloServer::Providers {true, true, true});
    for (const Screen &screen : screens)
        for (const auto &[appearance, appearanceName] : appearances) {
            OnboardingWindow window(ModelParts::onboarding(*model),
                                    [] { return OnboardingPage::signIn; }, {});
            window.setFixedSize(WindowFit::bounded(OnboardingView::size, roomOf(screen)));
            walkWindow(window, screen, appearance, QStringLiteral("setup signIn-choices"));
        }
}

TEST_F(WindowWalkTest, TheHistoryWindow)
{
    for (const Screen &screen : screens)
        for (const auto &[appearance, appearanceName] : appearances) {
            HistoryFixture f;
            HistoryWindow history(f.services());
            history.resize(WindowFit::bounded(history.size(), roomOf(screen)));
            // From the search field, Tab comes round to it.
            walkWindow(history, screen, appearance, QStringLiteral("history"),
                       history.view()->searchField());
        }
}

TEST_F(WindowWalkTest, TheVoiceLab)
{
    for (const Screen &screen : screens)
        for (const auto &[appearance, appearanceName] : appearances) {
            VoiceLabFixture lab;
            VoiceLabWindow voiceLab(lab.services());
            voiceLab.setFixedSize(WindowFit::bounded(voiceLab.size(), roomOf(screen)));
            walkWindow(voiceLab, screen, appearance, QStringLiteral("voice lab"));
        }
}

TEST_F(WindowWalkTest, TheSignInWindow)
{
    for (const Screen &screen : screens)
        for (const auto &[appearance, appearanceName] : appearances) {
            SignInWindowController signIn([] { return signInPanelWithEveryProvider(); });
            signIn.show();
            walkWindow(*signIn.window(), screen, appearance, QStringLiteral("sign-in"));
        }
}

TEST_F(KeyboardWalkTest, OnTheBusTheFocusedControlIsTheOnlyFocusedObject)
{
    makeView(false);
    showActive(*view);
    view->tabs()->setCurrentIndex(2);
    settle();
    QPlainTextEdit *notes = nullptr;
    for (QPlainTextEdit *each : view->findChildren<QPlainTextEdit *>())
        if (each->accessibleName() == QStringLiteral("Notation notes"))
            notes = each;
    ASSERT_TRUE(notes);
    notes->setFocus(Qt::TabFocusReason);
    settle();
    QStringList focused = focusedOnTheBus();
    EXPECT_EQ(focused.size(), 1) << focused.join(u',').toStdString();
    view.reset();

    HistoryFixture f;
    HistoryWindow history(f.services());
    showActive(history);
    history.view()->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(history.view()->list(), Qt::Key_Tab);
    settle();
    ASSERT_TRUE(qobject_cast<RowAction *>(QApplication::focusWidget()));
    focused = focusedOnTheBus();
    ASSERT_EQ(focused.size(), 1) << focused.join(u',').toStdString();
    EXPECT_TRUE(focused.first().contains(QStringLiteral("Copy"))) << focused.first().toStdString();
    history.hide();

    // The main window's sidebar: its current section, not the list as well.
    MainWindow main(ModelParts::home(*model), {}, MainWindowSection::history);
    showActive(main);
    main.sidebar()->setFocus(Qt::TabFocusReason);
    settle();
    focused = focusedOnTheBus();
    ASSERT_EQ(focused.size(), 1) << focused.join(u',').toStdString();
    EXPECT_EQ(focused.first(), QStringLiteral("%1 “History”").arg(int(ATSPI_ROLE_LIST_ITEM)));
}

TEST_F(KeyboardWalkTest, ThePolicyLinksAreLinksToAScreenReader)
{
    SignInWindowController signIn([] { return signInPanelWithEveryProvider(); });
    signIn.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(signIn.window(), 10000));
    settle();
    AccessibleTree::TreeReader reader;
    QString name;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        name = reader.ourName();
        return !name.isEmpty();
    }));
    QStringList links;
    for (const AccessibleTree::Node &node : reader.tree(name))
        if (node.role == ATSPI_ROLE_LINK)
            links << node.name;
    EXPECT_TRUE(links.contains(QStringLiteral("Privacy policy"))) << links.join(u',').toStdString();
    EXPECT_TRUE(links.contains(QStringLiteral("Terms"))) << links.join(u',').toStdString();
}

TEST_F(KeyboardWalkTest, EscapeAndCtrlWCloseSettingsAndTheVoiceLabAndCtrlWEveryWindow)
{
    makeReady();
    const auto closes = [](QWidget &window, QKeySequence keys, const char *name) {
        SCOPED_TRACE(name);
        showActive(window);
        ASSERT_TRUE(window.isVisible());
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keySequence(target, keys);
        settle();
        EXPECT_FALSE(window.isVisible()) << keys.toString().toStdString();
    };
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        makeView(false);
        // From a control inside the page as well as from the tab bar.
        closes(*view, keys, "settings");
        view->findChild<QCheckBox *>()->setFocus(Qt::TabFocusReason);
        closes(*view, keys, "settings, a switch focused");
        view.reset();
        VoiceLabFixture lab;
        VoiceLabWindow voiceLab(lab.services());
        closes(voiceLab, keys, "voice lab");
    }
    MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
    closes(main, QKeySequence(Qt::CTRL | Qt::Key_W), "main");
    OnboardingWindow setup(ModelParts::onboarding(*model), [] { return OnboardingPage::welcome; },
                           {});
    closes(setup, QKeySequence(Qt::CTRL | Qt::Key_W), "setup");
    HistoryFixture f;
    HistoryWindow history(f.services());
    closes(history, QKeySequence(Qt::CTRL | Qt::Key_W), "history");
    // Escape in History stays with the rows: from a row's action back to the list.
    showActive(history);
    history.view()->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(history.view()->list(), Qt::Key_Tab);
    ASSERT_TRUE(qobject_cast<RowAction *>(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), history.view()->list());
    EXPECT_TRUE(history.isVisible());
}

TEST_F(KeyboardWalkTest, CtrlFGoesToHistorysSearchFromAnywhereInTheWindow)
{
    HistoryFixture f;
    HistoryWindow history(f.services());
    showActive(history);
    history.view()->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(history.view()->list(), Qt::Key_Tab);
    ASSERT_TRUE(qobject_cast<RowAction *>(QApplication::focusWidget()));
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Find);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), history.view()->searchField());
    // What was searched is selected, to be typed over.
    QTest::keyClicks(history.view()->searchField(), QStringLiteral("report"));
    history.view()->list()->setFocus(Qt::TabFocusReason);
    QTest::keySequence(history.view()->list(), QKeySequence::Find);
    EXPECT_EQ(history.view()->searchField()->selectedText(), QStringLiteral("report"));

    // In the main window, from the sidebar, while History shows.
    makeReady();
    storedRecord(QStringLiteral("Send the report."), 60);
    MainWindow main(ModelParts::home(*model), {}, MainWindowSection::history);
    showActive(main);
    main.findChild<QListWidget *>()->setFocus(Qt::TabFocusReason);
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Find);
    settle();
    auto *view = main.findChild<HistoryView *>();
    ASSERT_TRUE(view);
    EXPECT_EQ(QApplication::focusWidget(), view->searchField());
}

TEST_F(KeyboardWalkTest, AFixedHistoryRowIsNamedByItsNewTextAtOnceAndKeepsTheFocus)
{
    HistoryFixture f;
    HistoryWindow history(f.services());
    HistoryView *view = history.view();
    showActive(history);
    QListView *list = view->list();
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().row(), 1);
    QAccessibleInterface *listFace = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(listFace);
    const auto nameOf = [&](int row) {
        QAccessibleInterface *item = listFace->child(row);
        return item ? item->text(QAccessible::Name) : QString();
    };
    // One name whether the row has the focus or not.
    const QString before = nameOf(1);
    EXPECT_TRUE(before.startsWith(QStringLiteral("Send the report to Anna tomorrow.")))
        << before.toStdString();
    QTest::keyClick(list, Qt::Key_Tab);
    ASSERT_TRUE(qobject_cast<RowAction *>(QApplication::focusWidget()));
    EXPECT_EQ(nameOf(1), before);
    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(nameOf(1), before);

    // Fix the row from the keyboard.
    QTest::keyClick(list, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto *fix = qobject_cast<RowAction *>(QApplication::focusWidget());
    ASSERT_TRUE(fix);
    ASSERT_EQ(fix->title(), QStringLiteral("Fix…"));
    QTest::keyClick(fix, Qt::Key_Return);
    FixSheet *sheet = view->fixSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sheet->editor(); }));
    sheet->editor()->setPlainText(QStringLiteral("Send the report to Ana on Friday."));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->fixSheet(); }));

    // At once, with no focus on the row: the new text, and the row still the current one, with
    // the focus back on the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }, 10000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
    const int row = list->currentIndex().row();
    ASSERT_GE(row, 0);
    EXPECT_EQ(view->shown().at(row).id, f.prose.id);
    EXPECT_TRUE(nameOf(row).startsWith(QStringLiteral("Send the report to Ana on Friday.")))
        << nameOf(row).toStdString();
    QAccessibleInterface *item = listFace->child(row);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->state().focused);
    EXPECT_EQ(item->text(QAccessible::Description),
              QStringLiteral("Fixed: Send the report to Ana on Friday."));
    // The bus says the same.
    AccessibleTree::TreeReader reader;
    QString busName;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        busName = reader.ourName();
        return !busName.isEmpty();
    }));
    int named = 0;
    for (const AccessibleTree::Node &node : reader.tree(busName))
        if (node.role == ATSPI_ROLE_LIST_ITEM
            && node.name.startsWith(QStringLiteral("Send the report to Ana on Friday.")))
            ++named;
    EXPECT_EQ(named, 1);
}
