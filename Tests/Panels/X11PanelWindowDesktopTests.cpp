/*
 * Shows real panel windows on an X11 desktop and reads back from the server what the window
 * manager and the shape extension hold for them. Each test builds a Panel, shows it and waits
 * until managed() holds before it checks states or shapes, because the window manager answers a
 * show asynchronously.
 */
#include "Panels/X11PanelWindow.h"
#include "Support/AsyncTesting.h"
#include "Support/X11Testing.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

using X11Testing::display;
using X11Testing::hasState;
using X11Testing::property;

// Counts the rectangles that make up one of the window's shapes, bounding or input; 0 means the
// shape is empty. The list belongs to the caller and is released with XFree.
int shapeRectangles(Window window, int kind)
{
    int count = 0;
    int ordering = 0;
    XRectangle *rects = XShapeGetRectangles(display(), window, kind, &count, &ordering);
    if (rects)
        XFree(rects);
    return count;
}

// widget is declared before helper so that it is already constructed when the helper receives its
// address.
struct Panel
{
    Panel() : helper(new X11PanelWindow(&widget)) { widget.setGeometry(200, 200, 240, 60); }
    Window window() { return widget.winId(); }
    // On every workspace and above the others: openbox keeps stickiness as the desktop
    // 0xFFFFFFFF rather than as _NET_WM_STATE_STICKY.
    bool managed()
    {
        // Waits until the server has handled the requests sent so far, so the properties read next
        // are not older than those.
        XSync(display(), False);
        return property(window(), "_NET_WM_DESKTOP", XA_CARDINAL)
            == std::vector<unsigned long> {0xFFFFFFFF}
        && hasState(window(), "_NET_WM_STATE_ABOVE");
    }

    QWidget widget;
    X11PanelWindow *helper;
};

} // namespace

TEST(X11PanelWindow, PanelsFloatOnEveryWorkspaceOutOfTaskbarAndPager)
{
    ASSERT_TRUE(X11PanelWindow::onX11());
    Panel panel;
    EXPECT_TRUE(panel.widget.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    for (int round = 0; round < 2; ++round) { // the state comes back after hiding
        SCOPED_TRACE(round);
        panel.widget.show();
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return panel.managed(); }));
        for (const char *state :
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_TRUE(hasState(panel.window(), state)) << state;
        panel.widget.hide();
        // The condition never holds, so this runs to its limit and gives the hide time to take
        // effect before the next show.
        AsyncTesting::runUntil([] { return false; }, 100);
    }
}

TEST(X11PanelWindow, WithoutACompositorThePanelIsCutToItsShape)
{
    // The headless desktop runs a window manager without compositing.
    ASSERT_FALSE(X11PanelWindow::compositing());
    Panel panel;
    EXPECT_FALSE(panel.widget.testAttribute(Qt::WA_TranslucentBackground));
    QPainterPath shape;
    // The path has the panel's own size, 240 by 60, so only the corners are cut away.
    shape.addRoundedRect(QRectF(0, 0, 240, 60), 16, 16);
    panel.helper->setShape(shape);
    panel.widget.show();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return panel.managed(); }));
    XSync(display(), False);
    EXPECT_GT(shapeRectangles(panel.window(), ShapeBounding), 1); // rounded, not one rectangle
}

TEST(X11PanelWindow, ClickThroughEmptiesTheInputShape)
{
    Panel panel;
    panel.widget.show();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return panel.managed(); }));
    // An empty input shape lets the pointer reach what lies below while the panel stays drawn, so
    // visibility is checked apart from the input rectangles.
    panel.helper->setClickThrough(true);
    EXPECT_TRUE(panel.helper->isClickThrough());
    EXPECT_TRUE(panel.widget.isVisible());
    EXPECT_TRUE(AsyncTesting::runUntil([&] {
        XSync(display(), False);
        return shapeRectangles(panel.window(), ShapeInput) == 0;
    }));
    panel.helper->setClickThrough(false);
    EXPECT_TRUE(AsyncTesting::runUntil([&] {
        XSync(display(), False);
        return shapeRectangles(panel.window(), ShapeInput) > 0;
    }));
}
