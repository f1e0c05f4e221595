// The windows on a small desktop and from the keyboard, in the headless desktop, light and dark
// (run again at scale 2 by CTest): every control wholly inside its window and beside, never
// under, a scroll bar when the window has a 1366×768 screen's room; Settings as tall as its tab;
// History's rows whole at every width.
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

namespace {

// The room a window has on a 1366×768 desktop with the usual title bar.
QSize smallScreenRoom()
{
    return WindowFit::room(QRect(0, 0, 1366, 768), WindowFit::frameOf(nullptr));
}

// Every visible control of `window` lies inside the window and, within a scroll area, inside its
// viewport from left to right (so no scroll bar covers it), and is at least as wide as its least
// width (so its text is whole). Gives the faults found, one line each.
QStringList clipped(QWidget &window)
{
    QStringList faults;
    const QRect whole = window.rect();
    for (QWidget *each : window.findChildren<QWidget *>()) {
        if (!each->isVisibleTo(&window) || each->window() != &window)
            continue;
        const bool control = qobject_cast<QAbstractButton *>(each)
            || qobject_cast<QComboBox *>(each) || qobject_cast<QLineEdit *>(each)
            || qobject_cast<QGroupBox *>(each) || qobject_cast<QPlainTextEdit *>(each)
            || (qobject_cast<QLabel *>(each) && !static_cast<QLabel *>(each)->text().isEmpty());
        if (!control)
            continue;
        const QString name = QStringLiteral("%1 “%2”").arg(
            QString::fromLatin1(each->metaObject()->className()),
            each->accessibleName().isEmpty() ? each->objectName() : each->accessibleName());
        const QRect rect = inWindow(each);
        QAbstractScrollArea *scroll = nullptr;
        for (QWidget *up = each->parentWidget(); up && up != &window; up = up->parentWidget())
            if (auto *area = qobject_cast<QAbstractScrollArea *>(up); area && area != each) {
                scroll = area;
                break;
            }
        if (scroll) {
            const QRect viewport = inWindow(scroll->viewport());
            if (rect.left() < viewport.left() || rect.right() > viewport.right())
                faults << name + QStringLiteral(" reaches past its scroll area's viewport");
        } else if (!whole.contains(rect)) {
            faults << name + QStringLiteral(" reaches past the window");
        }
        if (!qobject_cast<QLabel *>(each) && each->width() < each->minimumSizeHint().width())
            faults << name + QStringLiteral(" is narrower than its content");
    }
    return faults;
}

// The widgets of `window` that are cut: drawn partly outside their parent, a text label too
// narrow for its one line, or a scroll area's content that reaches past its view with no scroll
// bar to reach the rest. One line each.
QStringList cut(QWidget &window)
{
    QStringList faults;
    const auto nameOf = [](const QWidget *widget) {
        QString text = widget->accessibleName();
        if (text.isEmpty())
            if (const auto *label = qobject_cast<const QLabel *>(widget))
                text = label->text().left(40);
        return QStringLiteral("%1 “%2”").arg(QString::fromLatin1(widget->metaObject()->className()),
                                             text.isEmpty() ? widget->objectName() : text);
    };
    for (QWidget *each : window.findChildren<QWidget *>()) {
        if (!each->isVisibleTo(&window) || each->window() != &window || each->size().isEmpty())
            continue;
        QWidget *parent = each->parentWidget();
        // Inside item views and scroll bars Qt places its own parts.
        bool internal = false;
        for (QWidget *up = parent; up && up != &window; up = up->parentWidget())
            internal |= qobject_cast<QAbstractItemView *>(up) || qobject_cast<QScrollBar *>(up)
                || qobject_cast<QComboBox *>(up);
        if (internal)
            continue;
        auto *area = parent ? qobject_cast<QScrollArea *>(parent->parentWidget()) : nullptr;
        if (area && area->widget() == each) {
            const QSize view = area->viewport()->size();
            const QScrollBar *across = area->horizontalScrollBar();
            const QScrollBar *down = area->verticalScrollBar();
            if (each->width() > view.width()
                && (!across->isVisible() || across->maximum() < each->width() - view.width()))
                faults << nameOf(area)
                        + QStringLiteral(" is %1 wide in a view of %2, unscrolled")
                              .arg(each->width())
                              .arg(view.width());
            if (each->height() > view.height()
                && (!down->isVisible() || down->maximum() < each->height() - view.height()))
                faults << nameOf(area)
                        + QStringLiteral(" is %1 tall in a view of %2, unscrolled")
                              .arg(each->height())
                              .arg(view.height());
            continue;
        }
        if (parent && !parent->rect().contains(each->geometry()))
            faults << nameOf(each)
                    + QStringLiteral(" at %1,%2 %3×%4 is cut by %5 of %6×%7")
                          .arg(each->x())
                          .arg(each->y())
                          .arg(each->width())
                          .arg(each->height())
                          .arg(nameOf(parent))
                          .arg(parent->width())
                          .arg(parent->height());
        const auto *label = qobject_cast<const QLabel *>(each);
        if (!label || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        if (!label->wordWrap() && label->width() < label->minimumSizeHint().width())
            faults << nameOf(each)
                    + QStringLiteral(" is %1 wide for a line of %2")
                          .arg(label->width())
                          .arg(label->minimumSizeHint().width());
        // A wrapped text is as tall as its lines, unless its height is bounded on purpose.
        const int lines = label->heightForWidth(label->width());
        if (label->wordWrap() && label->height() < lines && label->maximumHeight() > lines)
            faults << nameOf(each)
                    + QStringLiteral(" is %1 tall for lines of %2").arg(label->height()).arg(lines);
    }
    return faults;
}

} // namespace

TEST_F(WindowFitTest, NoControlIsCutByItsWindowOrAScrollBar)
{
    const QSize room = smallScreenRoom();
    for (const auto &[appearance, name] : appearances) {
        SCOPED_TRACE(name);
        const QString suffix = QLatin1String(name);

        makeView(true);
        const QSize settingsSize = view->fittedSize(room);
        EXPECT_LE(settingsSize.height(), room.height());
        view->setFixedSize(settingsSize);
        AppColors::forceAppearance(view.get(), appearance);
        view->show();
        settle();
        for (int tab = 0; tab < view->tabs()->count(); ++tab) {
            view->tabs()->setCurrentIndex(tab);
            settle();
            auto *scroll = qobject_cast<QScrollArea *>(view->tabs()->currentWidget());
            ASSERT_TRUE(scroll);
            // The page is no wider than what the bar leaves of the area.
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
            EXPECT_GE(scroll->viewport()->width(), scroll->widget()->minimumSizeHint().width());
            EXPECT_EQ(clipped(*view), QStringList()) << "settings tab " << tab;
            save(*view, QStringLiteral("settings-%1-%2").arg(tab).arg(suffix));
            // Scrolled to the end, the last rows are whole too.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            settle();
            save(*view, QStringLiteral("settings-%1-end-%2").arg(tab).arg(suffix));
        }
        view.reset();

        makeReady();
        for (const OnboardingPage page : allCases<OnboardingPage>()) {
            OnboardingWindow window(ModelParts::onboarding(*model), [page] { return page; }, {});
            window.setFixedSize(WindowFit::bounded(OnboardingView::size, room));
            AppColors::forceAppearance(&window, appearance);
            window.show();
            settle();
            EXPECT_EQ(clipped(window), QStringList()) << rawValue(page).toStdString();
            save(window, QStringLiteral("setup-%1-%2").arg(rawValue(page), suffix));
        }

        MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
        EXPECT_LE(main.minimumWidth(), room.width());
        main.resize(WindowFit::bounded(MainWindow::initialSize, room));
        AppColors::forceAppearance(&main, appearance);
        main.show();
        for (const MainWindowSection section : allCases<MainWindowSection>()) {
            main.setSection(section);
            settle();
            EXPECT_EQ(clipped(main), QStringList()) << rawValue(section).toStdString();
            save(main, QStringLiteral("main-%1-%2").arg(rawValue(section), suffix));
        }

        SignInWindowController signIn([] { return signInPanelWithEveryProvider(); });
        signIn.show();
        AppColors::forceAppearance(signIn.window(), appearance);
        settle();
        EXPECT_LE(signIn.window()->height(), room.height());
        EXPECT_EQ(clipped(*signIn.window()), QStringList());
        save(*signIn.window(), QStringLiteral("sign-in-%1").arg(suffix));
        model.reset();
    }
}

// A 640×512 screen (1280×1024 at scale 2): every section of the main window fits the room such
// a screen leaves, the Home page in its fullest state (setup banner, a failed speech model,
// figures and recent results). Nothing is cut: each visible widget lies inside its parent, and
// a page wider or taller than its view has the scroll bar that reaches the rest.
TEST_F(WindowFitTest, TheMainWindowFitsA640By512Screen)
{
    const QSize room = WindowFit::room(QRect(0, 0, 640, 512), WindowFit::frameOf(nullptr));
    for (const auto &[appearance, name] : appearances) {
        SCOPED_TRACE(name);
        make();
        permissions->microphone = false;
        model->permissions().refresh();
        speechModel().failure = QStringLiteral("The download was interrupted.");
        model->speechModel().load();
        clock->advance(loadSeconds + 1);
        storedRecord(QStringLiteral("The integral of x squared is x cubed over three."), 60, 9);
        storedRecord(QStringLiteral("A second, much longer result that runs well past the width "
                                    "of a narrow window, so that it has to wrap or elide."),
                     120, 21);

        MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
        EXPECT_LE(main.minimumWidth(), room.width());
        EXPECT_LE(main.minimumHeight(), room.height());
        main.resize(WindowFit::bounded(MainWindow::initialSize, room));
        AppColors::forceAppearance(&main, appearance);
        main.show();
        settle();
        EXPECT_EQ(main.size(), room);
        for (const MainWindowSection section : allCases<MainWindowSection>()) {
            main.setSection(section);
            settle();
            EXPECT_EQ(cut(main).join(u'\n').toStdString(), "") << rawValue(section).toStdString();
            save(main, QStringLiteral("small-%1-%2").arg(rawValue(section), QLatin1String(name)));
            // Scrolled down, the rest is whole too.
            if (auto *page = qobject_cast<QScrollArea *>(main.page())) {
                page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
                settle();
                EXPECT_EQ(cut(main).join(u'\n').toStdString(), "");
                save(main,
                     QStringLiteral("small-%1-end-%2").arg(rawValue(section), QLatin1String(name)));
            }
        }
        model.reset();
    }
}

// The Home page's status chip shows its whole text, however long, on a 640×512 screen and on a
// 1920×1080 one: wrapped onto more lines where the row is narrow, each line in the chip, the
// chip inside the page.
TEST_F(WindowFitTest, TheStatusChipShowsItsWholeText)
{
    struct Status
    {
        const char *name;
        bool accessibility;
        std::optional<QString> failure;
    };
    const Status statuses[] = {
        {"accessibility", false, std::nullopt},
        {"failed", true,
         QStringLiteral("The speech model file in /home/someone/.local/share/Parlo/Models is "
                        "damaged; Parlo downloads it again at the next start.")},
    };
    const QRect screens[] = {QRect(0, 0, 640, 512), QRect(0, 0, 1920, 1080)};
    for (const auto &[appearance, name] : appearances)
        for (const QRect &screen : screens)
            for (const Status &status : statuses) {
                SCOPED_TRACE(QStringLiteral("%1 %2×%3 %4")
                                 .arg(QLatin1String(name))
                                 .arg(screen.width())
                                 .arg(screen.height())
                                 .arg(QLatin1String(status.name))
                                 .toStdString());
                permissions->accessibility = status.accessibility;
                make();
                model->permissions().refresh();
                ASSERT_TRUE(QTest::qWaitFor([&] { return model->permissions().known(); }));
                speechModel().failure = status.failure;
                model->speechModel().load();
                clock->advance(loadSeconds + 1);

                MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
                const QSize room = WindowFit::room(screen, WindowFit::frameOf(nullptr));
                main.resize(WindowFit::bounded(MainWindow::initialSize, room));
                AppColors::forceAppearance(&main, appearance);
                main.show();
                settle();
                auto *chip = main.findChild<StatusChip *>();
                ASSERT_TRUE(chip);
                ASSERT_TRUE(chip->isVisible());
                const QString text = chip->text();
                EXPECT_GT(text.size(), 60);
                // Whole: the label holds all of it, with the height of all its lines.
                QLabel *label = chip->label();
                EXPECT_EQ(label->text(), text);
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                EXPECT_TRUE(chip->rect().contains(label->geometry()));
                const auto *page = qobject_cast<QScrollArea *>(main.page());
                ASSERT_TRUE(page);
                EXPECT_LE(chip->mapTo(page->viewport(), QPoint(chip->width(), 0)).x(),
                          page->viewport()->width());
                EXPECT_EQ(cut(main).join(u'\n').toStdString(), "");
                const int lines = label->height() / label->fontMetrics().lineSpacing();
                // A wide window keeps the permission's sentence on one line; a narrow one wraps
                // every long text.
                if (screen.width() < 1920) {
                    EXPECT_GE(lines, 2);
                } else if (!status.failure) {
                    EXPECT_EQ(lines, 1);
                }
                save(main,
                     QStringLiteral("chip-%1-%2x%3-%4")
                         .arg(QLatin1String(status.name))
                         .arg(screen.width())
                         .arg(screen.height())
                         .arg(QLatin1String(name)));
                save(*chip,
                     QStringLiteral("chip-only-%1-%2x%3-%4")
                         .arg(QLatin1String(status.name))
                         .arg(screen.width())
                         .arg(screen.height())
                         .arg(QLatin1String(name)));
                model.reset();
            }
}

// Settings opens as tall as the tab shown needs, not as tall as its tallest tab: a short tab
// leaves no empty space below its last row, and another tab takes its own height, all within
// the screen's room (beyond it the page scrolls).
TEST_F(WindowFitTest, SettingsIsAsTallAsTheTabShownNeeds)
{
    for (const auto &[appearance, name] : appearances) {
        SCOPED_TRACE(name);
        makeView(true);
        AppColors::forceAppearance(view.get(), appearance);
        // Laid out and painted but never mapped: each size takes effect at once, not when the
        // window manager answers (a late answer to an earlier size would land between).
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->show();
        QList<int> heights;
        for (const int tab : {0, 1, 2, 3, 1, 0}) {
            SCOPED_TRACE(tab);
            view->tabs()->setCurrentIndex(tab);
            settle();
            EXPECT_EQ(view->size(), view->maximumSize());
            auto *scroll = qobject_cast<QScrollArea *>(view->tabs()->currentWidget());
            ASSERT_TRUE(scroll);
            QWidget *content = scroll->widget();
            const int needed = content->hasHeightForWidth()
                ? content->heightForWidth(content->width())
                : content->sizeHint().height();
            const QSize room = WindowFit::room(view.get());
            EXPECT_LE(view->height(), room.height());
            if (scroll->verticalScrollBar()->isVisible()) {
                // Only a page taller than the screen allows scrolls, in a window as tall as
                // that allows (the frame as assumed before the window manager told its own).
                EXPECT_GT(needed, scroll->viewport()->height());
                EXPECT_GE(view->height(), room.height() - (WindowFit::frameOf(nullptr).top() - 1));
            } else {
                // All of the page shows, and nothing more than the page.
                EXPECT_GE(scroll->viewport()->height(), needed);
                EXPECT_LE(scroll->viewport()->height(), needed + 4);
            }
            heights << view->height();
            save(*view, QStringLiteral("settings-height-%1-%2").arg(tab).arg(QLatin1String(name)));
        }
        qInfo() << "settings heights (General, Account, Output, Models, Account, General):"
                << heights << "on a screen of" << view->screen()->availableGeometry().size();
        // The same tab, the same height, whichever tab came before; a short tab is short.
        EXPECT_EQ(heights[1], heights[4]);
        EXPECT_LT(heights[1], heights[0]);
        view.reset();
    }
}

TEST(WindowFit, ASmallScreenShrinksAndMovesTheWindowInside)
{
    const QRect screen(0, 0, 1366, 740); // less a panel at the bottom
    const QMargins frame(4, 32, 4, 4);
    const QSize room = WindowFit::room(screen, frame);
    EXPECT_EQ(room, QSize(1358, 704));
    EXPECT_EQ(WindowFit::bounded({620, 900}, room), QSize(620, 704));
    // Placed off the bottom right: moved in by the least, title bar first.
    EXPECT_EQ(WindowFit::placed(screen, frame, {620, 590}, QPoint(900, 300)), QPoint(738, 114));
    EXPECT_EQ(WindowFit::placed(screen, frame, {620, 590}, QPoint(10, 20)), QPoint(10, 20));
    EXPECT_EQ(WindowFit::placed(screen, frame, {620, 590}, std::nullopt), QPoint(368, 56));
}
// History's rows at the widths a 640×512 screen leaves them (the main window's History beside its
// sidebar) and wider: each record's row shows all its facts and actions whole, the actions on a
// line of their own where both do not fit, every text inside the row and no two overlapping;
// the rows, drawn or live, never overlap each other.
TEST_F(WindowFitTest, HistoryRowsShowTheirTextWholeAtEveryWidth)
{
    HistoryFixture f;
    DictationRecord where = HistoryFixture::record(
        DictationMode::autoDetect, QStringLiteral("a long note for the text editor"),
        QStringLiteral("A long note for the text editor, long enough to wrap onto a second and "
                       "a third line in a narrow window."),
        2 * 86400);
    where.destination = QStringLiteral("Text editor");
    where.markedWrong = true;
    f.history.append(where);
    const auto faultsOf = [](const HistoryRow &row) {
        QStringList faults;
        QList<QRect> header;
        for (QWidget *each : row.findChildren<QWidget *>()) {
            if (!each->isVisibleTo(&row))
                continue;
            const QString name = QStringLiteral("%1 “%2”").arg(
                QString::fromLatin1(each->metaObject()->className()),
                qobject_cast<QLabel *>(each) ? static_cast<QLabel *>(each)->text().left(30)
                                             : each->accessibleName());
            if (!row.rect().contains(each->geometry()))
                faults << name + QStringLiteral(" reaches past its row");
            const auto *label = qobject_cast<QLabel *>(each);
            if (label && label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    faults << name + QStringLiteral(" is shorter than its lines");
                continue;
            }
            if (each->width() < each->sizeHint().width())
                faults << name
                        + QStringLiteral(" is %1 wide for %2")
                              .arg(each->width())
                              .arg(each->sizeHint().width());
            for (const QRect &other : header)
                if (other.intersects(each->geometry()))
                    faults << name + QStringLiteral(" overlaps another fact or action");
            header << each->geometry();
        }
        return faults;
    };
    for (const int width : {400, 460, 640, 1000}) {
        SCOPED_TRACE(width);
        HistoryWindow window(f.services());
        window.resize(width, 600);
        showActive(window);
        QListView *list = window.view()->list();
        list->setFocus(Qt::TabFocusReason);
        const int rows = list->model()->rowCount();
        ASSERT_EQ(rows, 5);
        for (int row = 0; row < rows; ++row) {
            list->setCurrentIndex(list->model()->index(row, 0));
            settle();
            const QModelIndex index = list->model()->index(row, 0);
            auto *live = qobject_cast<HistoryRow *>(list->indexWidget(index));
            ASSERT_TRUE(live) << row;
            EXPECT_EQ(faultsOf(*live).join(u'\n').toStdString(), "") << row;
            const QRect cell = list->visualRect(index);
            EXPECT_TRUE(cell.contains(live->geometry())) << row;
            if (row > 0) {
                const QRect above = list->visualRect(list->model()->index(row - 1, 0));
                EXPECT_LE(above.bottom(), cell.top())
                    << row << ": " << above.y() << "+" << above.height() << " over " << cell.y();
            }
            // Where there is room, the actions stay beside the facts.
            if (width >= 640) {
                EXPECT_EQ(live->copyButton()->y(), live->modeLabel()->y()) << row;
            }
        }
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            AppColors::forceAppearance(&window, appearance);
            settle();
            save(window,
                 QStringLiteral("history-rows-%1-%2")
                     .arg(width)
                     .arg(appearance == Appearance::dark ? "dark" : "light"));
        }
    }
}

// Settings on a 640×512 screen: no text of any tab is cut, the bar's dragging hint included (it
// wraps), at the top of each tab and scrolled to its end.
TEST_F(WindowFitTest, SettingsCutsNoTextOnA640By512Screen)
{
    const QSize room = WindowFit::room(QRect(0, 0, 640, 512), WindowFit::frameOf(nullptr));
    makeView(true);
    view->setFixedSize(view->fittedSize(room));
    view->show();
    for (int tab = 0; tab < view->tabs()->count(); ++tab) {
        SCOPED_TRACE(tab);
        view->tabs()->setCurrentIndex(tab);
        view->setFixedSize(view->fittedSize(room));
        settle();
        EXPECT_EQ(cut(*view).join(u'\n').toStdString(), "");
        auto *page = qobject_cast<QScrollArea *>(view->tabs()->currentWidget());
        ASSERT_TRUE(page);
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        settle();
        EXPECT_EQ(cut(*view).join(u'\n').toStdString(), "");
    }
}
