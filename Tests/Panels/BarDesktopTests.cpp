/*
 * Drives the bar's controller on a real X11 desktop: XTest injects pointer and button input, and
 * the results are read back from the X server, the Qt window and the settings file. Each test
 * builds a Bar on a store, then places it, shows it and waits for the window manager to apply its
 * states before checking or dragging it. Input and window states arrive asynchronously, so the
 * steps are joined by `runUntil` or short pauses.
 */
#include "Panels/PillController.h"
#include "Panels/PillHover.h"
#include "Panels/PillPanel.h"
#include "Panels/X11PanelWindow.h"
#include "Store/SettingsStore.h"
#include "Support/AsyncTesting.h"
#include "Support/X11Testing.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using X11Testing::display;
using X11Testing::hasState;
using X11Testing::property;

// Screen -1 means the screen the pointer is on. The flush only sends the request; callers must
// still let events run before the bar can react.
void movePointer(QPointF to)
{
    XTestFakeMotionEvent(display(), -1, qRound(to.x()), qRound(to.y()), 0);
    XFlush(display());
}

// Presses or releases the left button wherever the pointer is, so the pointer has to be moved
// first.
void button(bool down)
{
    XTestFakeButtonEvent(display(), 1, down ? True : False, 0);
    XFlush(display());
}

// The condition never holds, so `runUntil` uses up its whole time limit.
void settle(int ms)
{
    AsyncTesting::runUntil([] { return false; }, ms);
}

// The bar as the application runs it: Qt's screens and pointer, the placement kept in a
// settings file of its own.
struct Bar
{
    // Both lambdas keep a reference to the store, so it must outlive the Bar. Motion is reported
    // as reduced, so the bar reaches its place without a glide.
    explicit Bar(const SettingsStore &store)
        : controller(std::make_unique<PillController>(
            [&store] { return store.load().barPlacement; }, PillDesktop::qt(), [] { return true; }))
    {
        QObject::connect(controller.get(), &PillController::placementChosen,
                         [&store](const std::optional<BarPlacement> &placement) {
                             // Loads before saving so that the other settings keep their values;
                             // an empty placement is stored as well and clears the old one.
                             TesselSettings settings = store.load();
                             settings.barPlacement = placement;
                             store.save(settings);
                         });
    }

    PillPanel *panel() const { return controller->panel(); }
    bool shown()
    {
        // Waits for the server to handle what this connection has sent before the properties are
        // read.
        XSync(display(), False);
        const unsigned long window = panel()->winId();
        // 0xFFFFFFFF is the window manager convention for a window on all desktops. Xlib hands out
        // 32-bit property items as unsigned long, hence the vector's type.
        return property(window, "_NET_WM_DESKTOP", XA_CARDINAL)
            == std::vector<unsigned long> {0xFFFFFFFF}
        && hasState(window, "_NET_WM_STATE_ABOVE");
    }

    std::unique_ptr<PillController> controller;
};

QRectF available()
{
    return QRectF(QGuiApplication::primaryScreen()->availableGeometry());
}

} // namespace

TEST(BarDesktop, TheBarFloatsOnEveryWorkspaceWithoutFocusAndLetsClicksThrough)
{
    ASSERT_TRUE(X11PanelWindow::onX11());
    const SettingsStore store(SettingsStore::suite(QStringLiteral("bar-desktop-window")));
    Bar bar(store);
    // Placement follows the screen under the pointer; the centre also keeps the pointer off the
    // bar, so the panel must let clicks through below.
    movePointer(available().center());
    bar.controller->place(false);
    bar.panel()->show();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return bar.shown(); }));
    const Qt::WindowFlags flags = bar.panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(bar.panel()->ignoresMouseEvents());
    EXPECT_NE(QGuiApplication::focusWindow(), bar.panel()->windowHandle());
    // Bottom centre of the primary screen's free area.
    const QRect geometry = bar.panel()->geometry();
    EXPECT_EQ(geometry.size(), QSize(360, 48));
    // QRect's right and bottom lie one pixel inside the true edge. A 360-pixel panel at x = 540
    // ends at 899, its centre rounds down to 719, and adding 1 gives the real middle, 720.
    EXPECT_EQ(geometry.center().x() + 1, qRound(available().center().x()));
    EXPECT_EQ(geometry.bottom() + 1, qRound(available().bottom() - 8));
}

TEST(BarDesktop, ADragWithThePointerMovesTheBarAndItsPlaceSurvivesARestart)
{
    const SettingsStore store(SettingsStore::suite(QStringLiteral("bar-desktop-drag")));
    // Resets the file, so a placement left by an earlier run cannot satisfy the wait after the
    // drop.
    store.save(TesselSettings {});
    QRect dropped;
    {
        Bar bar(store);
        movePointer(available().center());
        bar.controller->place(false);
        bar.panel()->show();
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return bar.shown(); }));
        settle(100);

        // Onto the idle bar: the pointer watch sees it and the panel starts taking clicks.
        QPointF at = bar.controller->anchorOnScreen() - QPointF(0, 4);
        movePointer(at);
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return bar.controller->hover()->isHovering(); }));
        EXPECT_FALSE(bar.panel()->ignoresMouseEvents());
        settle(150);

        // Drag to the left edge, half-way up.
        button(true);
        settle(50);
        // The drag begins once the pointer has moved 4 pixels; what it moved until then is
        // not the bar's.
        at -= QPointF(5, 0);
        movePointer(at);
        settle(30);
        const QPointF target(available().left() + 40, available().center().y());
        // Twenty even steps give the controller a series of moves as from a hand: from x = 715 to
        // 40, each is 33.75 pixels.
        for (int step = 1; step <= 20; ++step) {
            movePointer(at + (target - at) * step / 20.0);
            settle(15);
        }
        // The button is released only once the controller has taken up the drag, as a drop without
        // a drag stores nothing.
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return bar.controller->isDragging(); }));
        button(false);
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return store.load().barPlacement.has_value(); }));
        const BarPlacement placement = *store.load().barPlacement;
        EXPECT_EQ(placement.horizontal, BarPlacement::Edge::start);
        EXPECT_EQ(placement.vertical, std::nullopt);
        // The height is a free fraction, not a snapped edge, and the bar was gripped 4 pixels
        // above its anchor, so it only comes close to 0.5.
        EXPECT_NEAR(placement.y, 0.5, 0.05);
        EXPECT_EQ(bar.panel()->geometry().left(), qRound(available().left()));
        dropped = bar.panel()->geometry();
        movePointer(available().center());
    }
    // The first Bar is gone by now, so this controller can know the place only from the settings
    // file.
    Bar again(store);
    again.controller->place(false);
    EXPECT_EQ(again.panel()->geometry(), dropped);
}
