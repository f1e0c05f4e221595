/*
 * Calls one listener when either of two sources reports a change: the accessibility bus's status
 * watch, or a separate X connection that asks for XInput2 hierarchy events. The X part is
 * optional: where openInputDevices returns early, the bus notices work alone. Data on the X socket
 * wakes a notifier, which runs readInputDevices.
 */
#include "Model/PermissionSignals.h"

#include "Platform/AtSpi/AtSpiStatusWatch.h"
#include "Platform/X11/X11Connection.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

// A connection of its own, read on the main thread whenever its socket has something.
struct PermissionSignals::Display
{
    std::unique_ptr<X11Connection> x11;
    ::Display *display = nullptr;
    int xiOpcode = 0;
};

PermissionSignals::PermissionSignals(std::function<void()> changed) : m_changed(std::move(changed))
{
    m_bus = new AtSpiStatusWatch(this);
    connect(m_bus, &AtSpiStatusWatch::changed, this, &PermissionSignals::accessibilityChanged);
    openInputDevices();
}

PermissionSignals::~PermissionSignals()
{
    // The notifier watches the socket the display closes.
    delete m_notifier;
    m_display.reset();
}

void PermissionSignals::accessibilityChanged()
{
    if (m_changed)
        m_changed();
}

void PermissionSignals::openInputDevices()
{
    // An empty platform name is let through; a name other than xcb, such as wayland, ends the
    // setup here.
    const QString platform = QGuiApplication::platformName();
    if (!platform.isEmpty() && platform != QLatin1String("xcb"))
        return;
    auto display = std::make_unique<Display>();
    display->x11 = X11Connection::open();
    if (!display->x11)
        return;
    display->display = display->x11->display();
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(display->display, "XInputExtension", &display->xiOpcode, &event, &error)
        || XIQueryVersion(display->display, &major, &minor) != Success || major < 2)
        return;
    unsigned char bits[XIMaskLen(XI_HierarchyChanged)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask {XIAllDevices, sizeof bits, bits};
    XISelectEvents(display->display, DefaultRootWindow(display->display), &mask, 1);
    // Sends the buffered selection to the server now; otherwise it could stay in Xlib's buffer and
    // no event would come.
    XSync(display->display, False);
    // Handed over only now, so each early return above leaves m_display null and drops the
    // half-made connection.
    m_display = std::move(display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display->display), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &PermissionSignals::readInputDevices);
}

void PermissionSignals::readInputDevices()
{
    bool devices = false;
    // Empties the queue before calling out, so three hierarchy events read together call the
    // listener once.
    while (XPending(m_display->display)) {
        XEvent event;
        XNextEvent(m_display->display, &event);
        if (event.type == GenericEvent && event.xcookie.extension == m_display->xiOpcode
            && event.xcookie.evtype == XI_HierarchyChanged)
            devices = true;
    }
    if (devices && m_changed)
        m_changed();
}
