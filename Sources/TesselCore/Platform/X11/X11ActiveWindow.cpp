/*
 * Answers questions about top-level windows from the properties the window manager keeps on the X
 * server, and asks it to activate one. Each query or request takes the connection's lock, gives up
 * if no display was opened, and only then uses the helpers of Connection, which do not lock. The
 * property reads go through windowList. Only the atoms are kept between calls, so a call costs
 * round trips and may find a window gone between two of them; a failed read then yields an empty
 * value.
 */
#include "X11ActiveWindow.h"

#include "Platform/X11/X11Connection.h"

#include <QCoreApplication>
#include <algorithm>
#include <mutex>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A window may vanish between two reads; Xlib's default handler would end the process.
int ignoreErrors(Display *, XErrorEvent *)
{
    // Returning lets the failed Xlib call report through its own result, which the readers below
    // check.
    return 0;
}

// Longest list of windows read from the stacking order.
constexpr long longestClientList = 4096;

// Reads up to limit 32-bit items of a property, whatever its type, so window ids, atoms and
// process ids share it. A missing property, a vanished window or another format gives an empty
// list.
std::vector<unsigned long> windowList(Display *display, Window window, Atom property, long limit)
{
    std::vector<unsigned long> values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, limit, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data)
            == Success
        && data && format == 32) {
        // Xlib hands out 32-bit items as an array of C long, 8 bytes each on 64-bit Linux, so
        // reading them as 32-bit integers would split every value in two.
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        values.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return values;
}

} // namespace

struct X11ActiveWindow::Connection
{
    // Taken by the public methods; a helper here that locked it again would deadlock.
    std::mutex mutex;
    std::unique_ptr<X11Connection> x11;
    Display *display = nullptr;
    Atom activeWindow = 0, wmPid = 0, stacking = 0, clientList = 0, windowType = 0, wmState = 0;
    Atom typeNormal = 0, typeDialog = 0, skipTaskbar = 0;
    std::vector<Atom> panelTypes; // docks, desktops, tool bars, menus, splashes, notifications

    std::optional<qint64> pidOf(Window window) const
    {
        const auto values = windowList(display, window, wmPid, 1);
        // A pid of 0 counts as unknown, just as a missing property does.
        if (values.empty() || values.front() == 0)
            return std::nullopt;
        return qint64(values.front());
    }

    QRect boundsOf(Window window) const
    {
        Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        // XGetGeometry gives a position relative to the parent, often the window manager's frame,
        // so the window's own corner is translated to the root: in a frame at 100,50 below a 30
        // pixel title bar it becomes 100,80.
        if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth)
            || !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
            return {};
        return QRect(x, y, int(width), int(height));
    }

    ActiveWindowFacts factsOf(Window window) const
    {
        ActiveWindowFacts facts;
        facts.window = window;
        facts.pid = pidOf(window);
        XClassHint hint {};
        // Xlib allocates both strings and the caller must free them; a window without a class
        // leaves both names empty.
        if (XGetClassHint(display, window, &hint)) {
            facts.instanceName = QString::fromLocal8Bit(hint.res_name);
            facts.className = QString::fromLocal8Bit(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        facts.bounds = boundsOf(window);
        return facts;
    }

    // A window that holds no document to type into: a dock (a tray or task bar), the desktop,
    // a menu, a splash screen or a notification.
    bool panel(Window window) const
    {
        const auto types = windowList(display, window, windowType, 16);
        // Only the first type, the one the window prefers, decides; a window without a type is not
        // a panel.
        return !types.empty()
            && std::find(panelTypes.begin(), panelTypes.end(), types.front()) != panelTypes.end();
    }

    // The window is still there and on screen: a window manager may go on naming the active
    // window after it closed.
    bool shown(Window window) const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(display, window, &attributes)
            && attributes.map_state == IsViewable;
    }

    bool regular(Window window) const
    {
        const auto types = windowList(display, window, windowType, 16);
        // A missing type counts as normal. A window whose first type is utility is neither regular
        // nor a panel.
        if (!types.empty() && types.front() != typeNormal && types.front() != typeDialog)
            return false;
        for (const unsigned long state : windowList(display, window, wmState, 64))
            if (state == skipTaskbar)
                return false;
        return true;
    }
};

X11ActiveWindow::X11ActiveWindow() : m(std::make_unique<Connection>())
{
    static std::once_flag handler;
    // Xlib has one error handler for the whole process, not one per display, so it is set once,
    // before the connection opens.
    std::call_once(handler, [] { XSetErrorHandler(ignoreErrors); });
    m->x11 = X11Connection::open();
    m->display = m->x11 ? m->x11->display() : nullptr;
    if (m->display) {
        m->activeWindow = XInternAtom(m->display, "_NET_ACTIVE_WINDOW", False);
        m->wmPid = XInternAtom(m->display, "_NET_WM_PID", False);
        m->stacking = XInternAtom(m->display, "_NET_CLIENT_LIST_STACKING", False);
        m->clientList = XInternAtom(m->display, "_NET_CLIENT_LIST", False);
        m->windowType = XInternAtom(m->display, "_NET_WM_WINDOW_TYPE", False);
        m->wmState = XInternAtom(m->display, "_NET_WM_STATE", False);
        m->typeNormal = XInternAtom(m->display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
        m->typeDialog = XInternAtom(m->display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        m->skipTaskbar = XInternAtom(m->display, "_NET_WM_STATE_SKIP_TASKBAR", False);
        for (const char *type : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP",
                                 "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                                 "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                 "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                 "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP"})
            m->panelTypes.push_back(XInternAtom(m->display, type, False));
    }
}

X11ActiveWindow::~X11ActiveWindow() = default;

std::optional<ActiveWindowFacts> X11ActiveWindow::current() const
{
    std::lock_guard lock(m->mutex);
    if (!m->display)
        return std::nullopt;
    const Window root = DefaultRootWindow(m->display);
    const auto active = windowList(m->display, root, m->activeWindow, 1);
    if (active.empty() || active.front() == 0)
        return std::nullopt;
    // An unknown pid compares unequal to ours, so a window without one is treated as another
    // application's.
    const qint64 ourPid = QCoreApplication::applicationPid();
    ActiveWindowFacts facts = m->factsOf(active.front());
    // A dock or the desktop with the focus takes no text, nor does a window that has gone:
    // there is no destination.
    if (!m->shown(active.front()) || m->panel(active.front()))
        return std::nullopt;
    // One of our own windows (setup, settings, a dialog) is a destination like any other.
    if (facts.pid != ourPid || m->regular(active.front()))
        return facts;
    // Our floating panels never are: the highest window of another application that holds a
    // document stands for them.
    const auto stack = windowList(m->display, root, m->stacking, longestClientList);
    // The stacking list runs from bottom to top, so it is walked backwards: for editor, browser,
    // our panel, the browser is taken.
    for (auto window = stack.rbegin(); window != stack.rend(); ++window) {
        if (m->pidOf(*window) != ourPid && !m->panel(*window))
            return m->factsOf(*window);
    }
    return std::nullopt;
}

std::vector<ClientWindowFacts> X11ActiveWindow::clients() const
{
    std::lock_guard lock(m->mutex);
    std::vector<ClientWindowFacts> clients;
    if (!m->display)
        return clients;
    for (const unsigned long window :
         windowList(m->display, DefaultRootWindow(m->display), m->clientList, longestClientList))
        clients.push_back({m->factsOf(window), m->regular(window)});
    return clients;
}

unsigned long X11ActiveWindow::activeWindow() const
{
    std::lock_guard lock(m->mutex);
    if (!m->display)
        return 0;
    // Unlike current, this does not filter out panels or windows that are no longer shown.
    const auto active = windowList(m->display, DefaultRootWindow(m->display), m->activeWindow, 1);
    return active.empty() ? 0 : active.front();
}

void X11ActiveWindow::activate(unsigned long window) const
{
    constexpr long sourcePager = 2;
    std::lock_guard lock(m->mutex);
    if (!m->display || window == 0)
        return;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m->activeWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = sourcePager;
    event.xclient.data.l[1] = CurrentTime;
    // The request goes to the root window with the event masks a window manager listens on; the
    // manager decides whether to follow it.
    XSendEvent(m->display, DefaultRootWindow(m->display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // No reply is read here, so without the flush the request could sit in Xlib's buffer until a
    // later call.
    XFlush(m->display);
}
