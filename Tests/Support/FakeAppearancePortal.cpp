/*
 * Exports a settings object that answers Read with the stored colour scheme; change stores the new
 * value before signalling it, so a Read made in answer to the signal already gets it.
 */
#include "FakeAppearancePortal.h"

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
} // namespace

FakeAppearancePortal::FakeAppearancePortal(QDBusConnection bus, uint colorScheme)
    : m_bus(std::move(bus)), m_colorScheme(colorScheme)
{
    // The object is exported before the name is claimed, so a client that sees the name appear
    // finds the object there; a failed export skips the claim.
    m_registered
        = m_bus.registerObject(path, this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && m_bus.registerService(service);
}

FakeAppearancePortal::~FakeAppearancePortal()
{
    m_bus.unregisterService(service);
    m_bus.unregisterObject(path);
}

QDBusVariant FakeAppearancePortal::Read(const QString &nameSpace, const QString &key)
{
    ++reads;
    // Other keys get 0 in the same double wrapping, not a D-Bus error.
    if (nameSpace != QLatin1String("org.freedesktop.appearance")
        || key != QLatin1String("color-scheme"))
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(0u))));
    // The real portal wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(m_colorScheme))));
}

void FakeAppearancePortal::change(uint colorScheme)
{
    m_colorScheme = colorScheme;
    // The signal wraps the value in one variant, where Read uses two.
    emit SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                        QStringLiteral("color-scheme"),
                        QDBusVariant(QVariant::fromValue(colorScheme)));
}
