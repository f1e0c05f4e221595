#include "Model/LinuxPermissions.h"

#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/Microphones.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool LinuxPermissions::microphoneGranted()
{
    return !Microphones::inputs().empty();
}

void LinuxPermissions::requestMicrophone(std::function<void()> answered)
{
    // Nothing to ask on Linux: the answer is the next check, after this call has returned.
    QTimer::singleShot(0, qApp, std::move(answered));
}

bool LinuxPermissions::hasXTest()
{
    const QString platform = QGuiApplication::platformName();
    if (!platform.isEmpty() && platform != QLatin1String("xcb"))
        return false;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool has = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return has;
}

bool LinuxPermissions::accessibilityBusEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusReply<QDBusVariant> reply
        = QDBusConnection::sessionBus().call(get, QDBus::Block, 500);
    return reply.isValid() && reply.value().variant().toBool();
}

bool LinuxPermissions::accessibilityTrusted()
{
    return hasXTest() && accessibilityBusEnabled();
}

bool LinuxPermissions::requestAccessibility()
{
    if (!accessibilityTrusted() && hasXTest()) {
        QDBusMessage set = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(true));
        QDBusConnection::sessionBus().call(set, QDBus::Block, 500);
    }
    return accessibilityTrusted();
}

void LinuxPermissions::openAccessibilitySettings()
{
    // Fixed programs and arguments only; the first one installed is started detached.
    const QList<QStringList> candidates {
        {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")},
        {QStringLiteral("xfce4-accessibility-settings")},
        {QStringLiteral("mate-at-properties")},
    };
    for (const QStringList &candidate : candidates) {
        const QString program = QStandardPaths::findExecutable(candidate.first());
        if (program.isEmpty())
            continue;
        if (QProcess::startDetached(program, candidate.mid(1)))
            return;
    }
}
