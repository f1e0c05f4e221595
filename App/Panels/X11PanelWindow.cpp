/*
 * Makes a widget's window behave as a floating panel under X11: above others, on every desktop and
 * out of the taskbar and pager. The constructor sets the Qt flags and then watches the widget; at
 * each show the filter applies the shape, writes the window properties, and queues a request to
 * the window manager for once control is back in the event loop. The X11 steps go through
 * display(), which is null on other platforms and turns them into no-ops. Click-through works on
 * Qt flags alone.
 */
#include "X11PanelWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRegion>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <array>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr unsigned long allDesktops = 0xFFFFFFFF;
constexpr long netWmStateAdd = 1;
constexpr long sourceApplication = 1;

Display *display()
{
    // The offscreen platform also answers for X11 when DISPLAY is set, but its windows are not
    // X11 windows.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

Atom atom(Display *d, const char *name)
{
    return XInternAtom(d, name, False);
}

std::array<Atom, 4> panelStates(Display *d)
{
    return {atom(d, "_NET_WM_STATE_ABOVE"), atom(d, "_NET_WM_STATE_STICKY"),
            atom(d, "_NET_WM_STATE_SKIP_TASKBAR"), atom(d, "_NET_WM_STATE_SKIP_PAGER")};
}

// Window managers listen for such requests on the root window, and these two event masks are what
// route the message to them. `window` names the panel the request is about.
void sendToRoot(Display *d, Window window, Atom type, const std::array<long, 5> &data)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size(); ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

} // namespace

// The panel becomes this object's parent and deletes it. setWindowFlags() hides a visible widget,
// so this belongs before the first show.
X11PanelWindow::X11PanelWindow(QWidget *panel, bool takesFocus) : QObject(panel), m_panel(panel)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (!takesFocus)
        flags |= Qt::WindowDoesNotAcceptFocus;
    panel->setWindowFlags(flags);
    panel->setAttribute(Qt::WA_ShowWithoutActivating, !takesFocus);
    // Must be set before the native window exists; without a compositor it would show black.
    panel->setAttribute(Qt::WA_TranslucentBackground, compositing());
    panel->installEventFilter(this);
}

bool X11PanelWindow::onX11()
{
    return display() != nullptr;
}

// A compositor announces itself by owning a selection named after the screen, "_NET_WM_CM_S0" for
// screen 0. Off X11 the answer is true, so panels are translucent and get no mask.
bool X11PanelWindow::compositing()
{
    Display *d = display();
    if (!d)
        return true;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(d));
    return XGetSelectionOwner(d, atom(d, selection.constData())) != 0;
}

void X11PanelWindow::setClickThrough(bool clickThrough)
{
    if (!m_panel)
        return;
    Qt::WindowFlags flags = m_panel->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, clickThrough);
    // setWindowFlags would re-create and hide a shown window; the native window takes the flag
    // directly and the widget only records it.
    m_panel->overrideWindowFlags(flags);
    if (QWindow *window = m_panel->windowHandle())
        window->setFlags(flags);
}

bool X11PanelWindow::isClickThrough() const
{
    return m_panel && m_panel->windowFlags().testFlag(Qt::WindowTransparentForInput);
}

void X11PanelWindow::setShape(const QPainterPath &shape)
{
    m_shape = shape;
    applyShape();
}

void X11PanelWindow::applyShape()
{
    if (!m_panel)
        return;
    // With a compositor the translucent background already lets the corners show through, and a
    // mask would cut them hard. The question is asked anew at each show, so a compositor started
    // or stopped meanwhile changes the mask from then on.
    if (m_shape.isEmpty() || compositing()) {
        m_panel->clearMask();
        return;
    }
    // A mask works in whole pixels, so the curve is flattened and its points are rounded.
    m_panel->setMask(QRegion(m_shape.toFillPolygon().toPolygon(), Qt::WindingFill));
}

bool X11PanelWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::Show) {
        applyShape();
        // Before the map the window manager reads the properties; once mapped it only takes
        // requests, and a window manager drops the state when a window is withdrawn.
        writeWindowState();
        // The timer is tied to this object and does not fire once it is destroyed.
        QTimer::singleShot(0, this, &X11PanelWindow::requestWindowState);
    }
    return QObject::eventFilter(watched, event);
}

// Merges the panel's states into those already on the window, because the property is replaced as
// a whole and states set by Qt would otherwise be lost.
void X11PanelWindow::writeWindowState()
{
    Display *d = display();
    if (!d || !m_panel)
        return;
    const Window window = m_panel->winId();
    const Atom netWmState = atom(d, "_NET_WM_STATE");

    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, window, netWmState, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data)
            == Success
        && data) {
        // Xlib returns 32-bit items as an array of longs, even where a long has 64 bits, which is
        // why the data can be read as Atom values.
        if (format == 32) {
            const auto *atoms = reinterpret_cast<const Atom *>(data);
            states.assign(atoms, atoms + count);
        }
        XFree(data);
    }
    for (const Atom state : panelStates(d)) {
        // Skips states that are already present, so repeated shows do not pile up duplicates.
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    XChangeProperty(d, window, netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states.data()),
                    static_cast<int>(states.size()));
    const unsigned long desktop = allDesktops;
    XChangeProperty(d, window, atom(d, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&desktop), 1);
    // Xlib buffers requests; this sends them to the server now.
    XFlush(d);
}

void X11PanelWindow::requestWindowState()
{
    Display *d = display();
    // The panel may have been hidden again before the queued call ran.
    if (!d || !m_panel || !m_panel->isVisible())
        return;
    const Window window = m_panel->winId();
    const auto states = panelStates(d);
    const Atom netWmState = atom(d, "_NET_WM_STATE");
    // One message carries at most two states, so the four go out in two pairs.
    sendToRoot(d, window, netWmState,
               {netWmStateAdd, long(states[0]), long(states[1]), sourceApplication, 0});
    sendToRoot(d, window, netWmState,
               {netWmStateAdd, long(states[2]), long(states[3]), sourceApplication, 0});
    sendToRoot(d, window, atom(d, "_NET_WM_DESKTOP"),
               {long(allDesktops), sourceApplication, 0, 0, 0});
    XFlush(d);
}
