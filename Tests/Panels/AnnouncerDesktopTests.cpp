/*
 * Runs Announcer against the desktop's real D-Bus services. The tests switch the session's
 * ScreenReaderEnabled property and call `Announcer::say`, while a Listener on its own connection
 * to the accessibility bus counts the signals that come out. Signals reach the Listener only while
 * events are processed, so the tests wait with `qWaitFor` before they read its counters. The
 * Listener also remembers which object last showed itself, so that `ask` can query that object's
 * role and name.
 */
#include "Panels/Announcer.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

namespace {

// Upper limit for each wait; a wait ends as soon as its condition holds.
constexpr int waitMs = 10000;

// The interface is a parameter because the same object answers both its own `GetAddress` and the
// standard property calls.
QDBusInterface a11yBus(const QString &interface)
{
    return QDBusInterface(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                          interface, QDBusConnection::sessionBus());
}

// A failed assertion leaves only this helper, not the calling test, which is why the test checks
// `Announcer::screenReaderRunning` itself afterwards.
void setScreenReader(bool enabled)
{
    QDBusInterface properties = a11yBus(QStringLiteral("org.freedesktop.DBus.Properties"));
    // `Set` takes its value as a D-Bus variant, so the bool is wrapped in a QDBusVariant; a bare
    // bool would be sent with a signature that does not match.
    const QDBusMessage reply = properties.call(
        QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
        QStringLiteral("ScreenReaderEnabled"), QVariant::fromValue(QDBusVariant(enabled)));
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

// What a screen reader sees: a second connection to the accessibility bus that asks the
// registry for the events and records those of our announcement.
class Listener : public QObject
{
    Q_OBJECT

public:
    // The connection name keeps this connection apart from the one Qt's accessibility bridge uses;
    // the destructor needs the same name to drop it.
    Listener() : m_bus(QDBusConnection::connectToBus(address(), QStringLiteral("parlo-listener")))
    {
        // Failures here are EXPECTs because the fatal ASSERT macros return a value and do not
        // compile in a constructor.
        EXPECT_TRUE(m_bus.isConnected());
        for (const char *event :
             {"object:state-changed:showing", "object:property-change:accessible-name"}) {
            const QDBusMessage reply = m_bus.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                               QStringLiteral("/org/a11y/atspi/registry"),
                                               QStringLiteral("org.a11y.atspi.Registry"),
                                               QStringLiteral("RegisterEvent"))
                << QString::fromLatin1(event) << QStringList {} << QString());
            EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage)
                << reply.errorMessage().toStdString();
        }
        const QString iface = QStringLiteral("org.a11y.atspi.Event.Object");
        // Empty service and path match every sender and object, as the announcing object is not
        // known in advance. The slots take the whole QDBusMessage to learn sender and path from
        // it.
        EXPECT_TRUE(m_bus.connect(QString(), QString(), iface, QStringLiteral("StateChanged"), this,
                                  SLOT(stateChanged(QDBusMessage))));
        EXPECT_TRUE(m_bus.connect(QString(), QString(), iface, QStringLiteral("PropertyChange"),
                                  this, SLOT(propertyChanged(QDBusMessage))));
    }
    ~Listener() override { QDBusConnection::disconnectFromBus(QStringLiteral("parlo-listener")); }

    // Static because it runs while `m_bus` is being initialised, before the object is complete.
    // The session bus is asked, since it is the one that knows where the accessibility bus
    // listens.
    static QString address()
    {
        const QDBusReply<QString> reply
            = a11yBus(QStringLiteral("org.a11y.Bus")).call(QStringLiteral("GetAddress"));
        EXPECT_TRUE(reply.isValid());
        return reply.value();
    }

    // Asks the announcing application about the object the last "showing" came from.
    QVariant ask(const QString &interface, const QString &method, const QVariantList &args = {})
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(m_lastSender, m_lastPath, interface, method);
        call.setArguments(args);
        // The object asked lives in this same process, so a blocking call would stop the event
        // loop that has to answer it. The call is sent asynchronously and `qWaitFor` keeps events
        // running.
        QDBusPendingCallWatcher watcher(m_bus.asyncCall(call));
        EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, waitMs));
        const QDBusMessage reply = watcher.reply();
        // An error or an empty reply gives an invalid QVariant, which converts to 0 or an empty
        // string and so fails the caller's comparison.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        QVariant value = reply.arguments().first();
        // `Properties.Get` returns its value inside a variant, which is unwrapped here; a plain
        // result such as the number from `GetRole` passes through unchanged.
        if (value.canConvert<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        return value;
    }

    int shown = 0;
    int nameChanges = 0;
    // Bus name and object path of the last "showing" signal. Both are empty until one arrives, so
    // `ask` is of use only after `shown` has risen.
    QString m_lastSender;
    QString m_lastPath;

private slots:
    void stateChanged(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        // The second argument is 1 when the state is set and 0 when it is cleared, so an object
        // that hides again is not counted.
        if (args.size() >= 2 && args[0].toString() == u"showing" && args[1].toInt() == 1) {
            ++shown;
            m_lastSender = message.service();
            m_lastPath = message.path();
        }
    }
    void propertyChanged(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        if (args.size() >= 4 && args[0].toString() == u"accessible-name")
            ++nameChanges;
    }

private:
    QDBusConnection m_bus;
};

// Warms up until the bridge delivers, then makes one announcement with the reader off and two with
// it on, and expects exactly two of each signal.
TEST(Announcer, postsANotificationOnThePanelOnlyWhileAScreenReaderRuns)
{
    // Only a panel is open: the announcement goes out on it.
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Shown without activation, so `Announcer::window` has to find a panel that never asked for
    // the focus.
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    panel.setAccessibleName(QStringLiteral("Parlo bar"));
    panel.resize(200, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, waitMs))
        << "Qt's accessibility bridge did not connect";
    EXPECT_EQ(Announcer::window(), &panel);

    Listener listener;
    setScreenReader(true);
    ASSERT_TRUE(Announcer::screenReaderRunning());
    // The bridge hears of the new listener asynchronously: announce until one arrives.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The condition is evaluated again and again, so several warm-ups may go out; the
            // counters are therefore zeroed before the part that counts exactly.
            Announcer::say(QStringLiteral("warm-up"));
            return listener.shown > 0;
        },
        waitMs))
        << "no announcement reached the accessibility bus";

    // Besides checking the role, this round trip brings in the signals of the warm-ups before the
    // counters are reset.
    EXPECT_EQ(listener.ask(QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"))
                  .toUInt(),
              uint(ATSPI_ROLE_NOTIFICATION));

    setScreenReader(false);
    ASSERT_FALSE(Announcer::screenReaderRunning());
    Announcer::say(QStringLiteral("nobody listens"));
    setScreenReader(true);
    listener.nameChanges = 0;
    listener.shown = 0;
    Announcer::say(QStringLiteral("Recording stopped"));
    Announcer::say(QStringLiteral("Copied to the clipboard"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.shown >= 2; }, waitMs));
    // A round trip to the application: its reply comes after every signal it sent before, so
    // the counts are final. Nothing went out while no screen reader ran; both of the two in a
    // row did.
    EXPECT_EQ(listener.ask(QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"))
                  .toUInt(),
              uint(ATSPI_ROLE_NOTIFICATION));
    EXPECT_EQ(listener.shown, 2);
    EXPECT_EQ(listener.nameChanges, 2);
    // The name belongs to the object last shown, so it must be the text of the second
    // announcement.
    EXPECT_EQ(listener
                  .ask(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                       {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")})
                  .toString(),
              "Copied to the clipboard");
    // The property belongs to the whole session and outlasts the test, so it is switched off
    // again.
    setScreenReader(false);
}

// Covers the case with no widget to announce on.
TEST(Announcer, withoutAWindowNothingHappens)
{
    // Counts hidden top-level widgets too, so no other test may leave one alive.
    ASSERT_TRUE(QApplication::topLevelWidgets().isEmpty());
    EXPECT_EQ(Announcer::window(), nullptr);
    // With the reader on, the absent window is the only reason left for `say` to do nothing.
    setScreenReader(true);
    Announcer::say(QStringLiteral("ignored")); // nowhere to announce: nothing, no crash
    setScreenReader(false);
}

} // namespace

#include "AnnouncerDesktopTests.moc"
