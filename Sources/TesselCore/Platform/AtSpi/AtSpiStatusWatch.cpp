/*
 * Subscribes to two session-bus sources, property changes and ownership of the bus name, and
 * merges them into one signal without arguments. Nothing is emitted for the state at construction,
 * so a receiver reads that itself.
 */
#include "Platform/AtSpi/AtSpiStatusWatch.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace {

const QString a11yService = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

AtSpiStatusWatch::AtSpiStatusWatch(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // IsEnabled and ScreenReaderEnabled are announced as property changes of the bus object.
    bus.connect(a11yService, a11yPath, properties, QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged()));
    m_bus
        = new QDBusServiceWatcher(a11yService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_bus, &QDBusServiceWatcher::serviceOwnerChanged, this, &AtSpiStatusWatch::changed);
}

AtSpiStatusWatch::~AtSpiStatusWatch()
{
    // The arguments must match those of the connect call in the constructor for the subscription
    // to be found.
    QDBusConnection::sessionBus().disconnect(a11yService, a11yPath, properties,
                                             QStringLiteral("PropertiesChanged"), this,
                                             SLOT(propertiesChanged()));
}

// Takes none of the notice's arguments, so receivers must read the switches again to learn what
// changed.
void AtSpiStatusWatch::propertiesChanged()
{
    emit changed();
}
