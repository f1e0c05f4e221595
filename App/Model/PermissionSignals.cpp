#include "Model/PermissionSignals.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

const QString a11yService = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");

} // namespace

// A connection of its own, read on the main thread whenever its socket has something.
struct PermissionSignals::Display
{
    ::Display *display = nullptr;
    int xiOpcode = 0;

    ~Display()
    {
        if (display)
            XCloseDisplay(display);
    }
};

PermissionSignals::PermissionSignals(std::function<void()> changed) : m_changed(std::move(changed))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // IsEnabled and ScreenReaderEnabled are announced as property changes of the bus object.
    bus.connect(a11yService, a11yPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this, SLOT(accessibilityChanged()));
    m_bus
        = new QDBusServiceWatcher(a11yService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_bus, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &PermissionSignals::accessibilityChanged);
    openInputDevices();
}

PermissionSignals::~PermissionSignals()
{
    // The notifier watches the socket the display closes.
    delete m_notifier;
    m_display.reset();
    QDBusConnection::sessionBus().disconnect(
        a11yService, a11yPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), this, SLOT(accessibilityChanged()));
}

void PermissionSignals::accessibilityChanged()
{
    if (m_changed)
        m_changed();
}

void PermissionSignals::openInputDevices()
{
    const QString platform = QGuiApplication::platformName();
    if (!platform.isEmpty() && platform != QLatin1String("xcb"))
        return;
    auto display = std::make_unique<Display>();
    display->display = XOpenDisplay(nullptr);
    if (!display->display)
        return;
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(display->display, "XInputExtension", &display->xiOpcode, &event, &error)
        || XIQueryVersion(display->display, &major, &minor) != Success || major < 2)
        return;
    unsigned char bits[XIMaskLen(XI_HierarchyChanged)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask {XIAllDevices, sizeof bits, bits};
    XISelectEvents(display->display, DefaultRootWindow(display->display), &mask, 1);
    XSync(display->display, False);
    m_display = std::move(display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display->display), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &PermissionSignals::readInputDevices);
}

void PermissionSignals::readInputDevices()
{
    bool devices = false;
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
