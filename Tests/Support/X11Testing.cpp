/*
 * Talks to the X server over Qt's own connection to read window properties and to request
 * activation. The two property readers do the protocol work; the state, process and active window
 * queries are built on the numeric one, so an unset property reaches them as an empty list.
 * Activation goes the other way, as a message to the root window.
 */
#include "X11Testing.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace X11Testing {

Display *display()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

std::vector<unsigned long> property(unsigned long window, const char *name, unsigned long type)
{
    Display *d = display();
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> values;
    // Length is counted in 32-bit units, so 64 means 64 values. An unset property or one of
    // another type still returns Success, with a count of 0.
    if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 64, False, type, &actual,
                           &format, &count, &after, &data)
            == Success
        && data) {
        const auto *longs = reinterpret_cast<const unsigned long *>(data);
        // Format 32 arrives as longs, sign-extended where they are 64 bits wide.
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(longs[i] & 0xFFFFFFFFul);
        XFree(data);
    }
    return values;
}

QString textProperty(unsigned long window, const char *name)
{
    Display *d = display();
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QString text;
    // 1024 units of 32 bits are 4096 bytes; longer text is cut there.
    if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &actual, &format, &count, &after,
                           &data)
            == Success
        && data) {
        if (format == 8)
            text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(count));
        XFree(data);
    }
    return text;
}

bool hasState(unsigned long window, const char *state)
{
    // Atoms are numbers shared by the whole server, so comparing them replaces comparing names.
    const Atom wanted = XInternAtom(display(), state, False);
    for (const unsigned long atom : property(window, "_NET_WM_STATE", XA_ATOM)) {
        if (atom == wanted)
            return true;
    }
    return false;
}

std::vector<unsigned long> windowsOf(qint64 pid)
{
    std::vector<unsigned long> windows;
    for (const unsigned long window :
         property(DefaultRootWindow(display()), "_NET_CLIENT_LIST", XA_WINDOW)) {
        // A window that does not publish its process id gives an empty list and is passed over.
        const auto owner = property(window, "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && qint64(owner.front()) == pid)
            windows.push_back(window);
    }
    return windows;
}

unsigned long activeWindow()
{
    const auto active = property(DefaultRootWindow(display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The window manager may also store 0 itself when no window is active.
    return active.empty() ? 0 : active.front();
}

void activate(unsigned long window)
{
    Display *d = display();
    // Zeroed, so the fields left unset below are sent as 0.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager: the window manager obeys at once
    event.xclient.data.l[1] = CurrentTime;
    // Window managers listen for these two masks on the root window, so the message goes there and
    // not to the window itself.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // XSendEvent merely queues the request; without the flush it could sit in the buffer.
    XFlush(d);
}

} // namespace X11Testing
