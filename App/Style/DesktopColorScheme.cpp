/*
 * Follows the desktop's light or dark preference over D-Bus without blocking. Construction
 * subscribes to the portal's change signal and then sends one read; the answer, a failure and
 * later changes all arrive as slots from the event loop. Answers and changes are unwrapped, mapped
 * to an appearance and passed to `set`, which alone stores the preference and announces it. Being
 * settled concerns that first read only.
 */
#include "Style/DesktopColorScheme.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read answers a variant holding the value's variant; ReadOne and the change signal one level
// less. A bounded unwrap serves both.
std::optional<uint> colorSchemeValue(QVariant value)
{
    // Each pass strips one wrapper: a 1 inside two variants is bare after two passes, and the
    // third breaks out. Anything nested deeper than three fails the conversion below.
    for (int depth = 0; depth < 3; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            QDBusVariant inner;
            value.value<QDBusArgument>() >> inner;
            value = inner.variant();
            continue;
        }
        break;
    }
    // 0 is a valid value, so only `ok` can tell it from a failed conversion.
    bool ok = false;
    const uint result = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return result;
}

} // namespace

DesktopColorScheme &DesktopColorScheme::shared()
{
    // Owned by the application object.
    static DesktopColorScheme *instance
        = new DesktopColorScheme(QDBusConnection::sessionBus(), 500, QCoreApplication::instance());
    return *instance;
}

DesktopColorScheme::DesktopColorScheme(const QDBusConnection &bus, int timeoutMilliseconds,
                                       QObject *parent)
    : QObject(parent), m_bus(bus)
{
    // Settled without a signal, as nobody can be connected during construction: callers check
    // `settled()` before waiting for `settledChanged`.
    if (!m_bus.isConnected()) {
        m_settled = true;
        return;
    }
    // Subscribed before the read is sent, so that a change made in between is not missed.
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    // Never start a service behind the desktop's back just for a colour.
    read.setAutoStartService(false);
    // False means the call was not sent and neither slot will run, so it settles here.
    if (!m_bus.callWithCallback(read, this, SLOT(answered(QDBusMessage)), SLOT(failed(QDBusError)),
                                timeoutMilliseconds))
        m_settled = true;
}

std::optional<Appearance> DesktopColorScheme::fromColorScheme(uint value)
{
    switch (value) {
    case 1:
        return Appearance::dark;
    case 2:
        return Appearance::light;
    default:
        return std::nullopt; // 0: no preference; unknown values likewise
    }
}

void DesktopColorScheme::answered(const QDBusMessage &reply)
{
    if (!reply.arguments().isEmpty()) {
        if (const auto value = colorSchemeValue(reply.arguments().constFirst()))
            set(fromColorScheme(*value));
    }
    // Settled even when the answer was unreadable, and after `set`, so listeners find the
    // preference in place.
    m_settled = true;
    emit settledChanged();
}

void DesktopColorScheme::failed(const QDBusError &)
{
    m_settled = true;
    emit settledChanged();
}

void DesktopColorScheme::settingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3 || arguments.at(0).toString() != appearanceNamespace
        || arguments.at(1).toString() != colorSchemeKey)
        return;
    // Unlike an unreadable first answer, an unreadable change clears the preference.
    const auto scheme = colorSchemeValue(arguments.at(2));
    set(scheme ? fromColorScheme(*scheme) : std::nullopt);
}

void DesktopColorScheme::set(std::optional<Appearance> preference)
{
    // A first answer of 0 equals the initial empty preference, so only `settledChanged` is emitted
    // then.
    if (preference == m_preference)
        return;
    m_preference = preference;
    emit changed();
}
