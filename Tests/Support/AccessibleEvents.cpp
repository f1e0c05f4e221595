/*
 * Records accessibility signals over a bus connection of its own, whose address it asks the
 * session bus for. The constructor registers the wanted events and subscribes; from then on
 * `received` appends to `events` whenever the Qt event loop runs. `heard` and `drain` run that
 * loop while they wait, then trim the list: the first empties it, the second takes out only name
 * changes.
 */
#include "Support/AccessibleEvents.h"

#include <QAccessible>
#include <QDBusInterface>
#include <QDBusReply>
#include <QTest>
#include <algorithm>

namespace {

constexpr int waitMs = 10000;
// Connection names are process-wide, so keep one of these objects alive at a time: a second would
// be handed the same connection.
const QString connectionName = QStringLiteral("parlo-accessible-events");

QString busAddress()
{
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
    const QDBusReply<QString> reply = bus.call(QStringLiteral("GetAddress"));
    return reply.isValid() ? reply.value() : QString();
}

} // namespace

AccessibleEvents::AccessibleEvents(const QStringList &events)
    : m_bus(QDBusConnection::connectToBus(busAddress(), connectionName))
{
    for (const QString &event : events)
        m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                                  QStringLiteral("/org/a11y/atspi/registry"),
                                                  QStringLiteral("org.a11y.atspi.Registry"),
                                                  QStringLiteral("RegisterEvent"))
                   << event << QStringList {} << QString());
    // Empty service, path and signal name match any sender, object and member, so the interface
    // alone selects what arrives.
    for (const char *interface : {"Focus", "Object", "Window"})
        m_bus.connect(QString(), QString(),
                      QStringLiteral("org.a11y.atspi.Event.") + QLatin1String(interface), QString(),
                      this, SLOT(received(QDBusMessage)));
}

AccessibleEvents::~AccessibleEvents()
{
    QDBusConnection::disconnectFromBus(connectionName);
}

bool AccessibleEvents::heard(const std::function<void()> &cause,
                             const std::function<bool(const Event &)> &wanted)
{
    // The condition is checked before the first wait and again after each round of events, so
    // `cause` runs at least once and must bear repeating. Events already in the list count too.
    const bool arrived = QTest::qWaitFor(
        [&] {
            cause();
            return std::any_of(events.cbegin(), events.cend(), wanted);
        },
        waitMs);
    events.clear();
    return arrived;
}

void AccessibleEvents::drain(QObject *marker)
{
    // Only member and detail are compared, so the removal at the end takes every accessible-name
    // change heard, whichever object it came from.
    const auto isMarker = [](const Event &event) {
        return event.member == u"PropertyChange" && event.detail == u"accessible-name";
    };
    // Name changes may already be in the list, so arrival means that the count has grown, not that
    // one is present.
    const qsizetype before = std::count_if(events.cbegin(), events.cend(), isMarker);
    QAccessibleEvent change(marker, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&change);
    const bool arrived = QTest::qWaitFor(
        [&] { return std::count_if(events.cbegin(), events.cend(), isMarker) > before; }, waitMs);
    if (!arrived)
        qWarning("the marker event did not come back over the accessibility bus");
    events.removeIf(isMarker);
}

void AccessibleEvents::received(const QDBusMessage &message)
{
    Event event;
    // Keeps the last part of the name: "org.a11y.atspi.Event.Object" becomes "Object".
    event.interface = message.interface().section(u'.', -1);
    event.member = message.member();
    event.sender = message.service();
    event.path = message.path();
    const QVariantList args = message.arguments();
    if (!args.isEmpty())
        event.detail = args[0].toString();
    if (args.size() > 1)
        event.detail1 = args[1].toInt();
    events << event;
}
