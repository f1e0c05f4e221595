/*
 * Reads and sets the accessibility switches with the standard D-Bus property calls on the session
 * bus. Reads block up to their timeout, while a write can also be sent without waiting.
 */
#include "Platform/AtSpi/AtSpiStatus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

QDBusMessage propertyCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), method);
    // Get and Set both take the interface name first; callers append the property name and, for
    // Set, the value.
    call << QStringLiteral("org.a11y.Status");
    return call;
}

bool property(const QString &name, int timeoutMs)
{
    QDBusMessage get = propertyCall(QStringLiteral("Get"));
    get << name;
    const QDBusReply<QDBusVariant> reply
        = QDBusConnection::sessionBus().call(get, QDBus::Block, timeoutMs);
    return reply.isValid() && reply.value().variant().toBool();
}

} // namespace

namespace AtSpiStatus {

bool enabled(int timeoutMs)
{
    return property(QStringLiteral("IsEnabled"), timeoutMs);
}

bool screenReaderEnabled(int timeoutMs)
{
    return property(QStringLiteral("ScreenReaderEnabled"), timeoutMs);
}

void requestEnabled(int waitMs)
{
    QDBusMessage set = propertyCall(QStringLiteral("Set"));
    // Set expects its value as a D-Bus variant, so a bare bool would not match its signature.
    set << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    if (waitMs > 0)
        QDBusConnection::sessionBus().call(set, QDBus::Block, waitMs);
    else
        QDBusConnection::sessionBus().send(set);
}

} // namespace AtSpiStatus
