/*
 * Turns X events on the root window of a private display connection into Qt signals for raw
 * pointer motion and workspace changes. open() makes the connection and selects property changes
 * for good; setWatching() adds or removes XInput 2 raw motion. Both kinds of event end in
 * readPending(), called by the socket notifier or queued by setWatching(), which empties Xlib's
 * queue and then emits at most one signal of each kind.
 */
#include "X11PointerWatch.h"

#include "X11PanelWindow.h"

#include "Platform/X11/X11Connection.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

struct X11PointerWatch::Connection
{
    std::unique_ptr<X11Connection> x11;
    Display *display = nullptr;
    Window root = 0;
    int xiOpcode = 0;
    Atom currentDesktop = 0;
    QSocketNotifier *notifier = nullptr;
};

X11PointerWatch::X11PointerWatch() : m(std::make_unique<Connection>()) { }

X11PointerWatch::~X11PointerWatch()
{
    // The notifier watches the socket closed below.
    delete m->notifier;
}

std::unique_ptr<X11PointerWatch> X11PointerWatch::open()
{
    if (!X11PanelWindow::onX11())
        return nullptr;
    std::unique_ptr<X11PointerWatch> watch(new X11PointerWatch);
    Connection &c = *watch->m;
    c.x11 = X11Connection::open();
    if (!c.x11)
        return nullptr;
    c.display = c.x11->display();
    // XIQueryVersion takes the version wanted and writes back the one the server supports, so
    // `major` is 2 going in and is tested again coming out.
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(c.display, "XInputExtension", &c.xiOpcode, &event, &error)
        || XIQueryVersion(c.display, &major, &minor) != Success || major < 2)
        return nullptr;
    c.root = DefaultRootWindow(c.display);
    c.currentDesktop = XInternAtom(c.display, "_NET_CURRENT_DESKTOP", False);
    XSelectInput(c.display, c.root, PropertyChangeMask);
    XSync(c.display, False);

    c.notifier = new QSocketNotifier(ConnectionNumber(c.display), QSocketNotifier::Read);
    connect(c.notifier, &QSocketNotifier::activated, watch.get(), &X11PointerWatch::readPending);
    return watch;
}

void X11PointerWatch::setWatching(bool watching)
{
    if (watching == m_watching)
        return;
    m_watching = watching;
    Connection &c = *m;
    unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
    if (watching)
        XISetMask(bits, XI_RawMotion);
    XIEventMask mask {XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(c.display, c.root, &mask, 1);
    XFlush(c.display);
    // Events already queued by Xlib no longer show on the socket.
    QMetaObject::invokeMethod(this, &X11PointerWatch::readPending, Qt::QueuedConnection);
}

void X11PointerWatch::readPending()
{
    Connection &c = *m;
    bool movedNow = false;
    bool desktop = false;
    // One read of the socket can bring in many events, and the notifier does not fire for those
    // Xlib already holds, so the loop runs until none is left.
    while (XPending(c.display)) {
        XEvent event;
        XNextEvent(c.display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == c.currentDesktop)
            desktop = true;
        else if (event.type == GenericEvent && event.xcookie.extension == c.xiOpcode
                 && event.xcookie.evtype == XI_RawMotion)
            movedNow = true;
    }
    // Motion queued before watching was turned off is still taken off the queue, but not
    // signalled.
    if (movedNow && m_watching)
        emit moved();
    if (desktop)
        emit desktopChanged();
}
