/*
 * Simulates a failing keyring on a private D-Bus daemon. The constructor starts the daemon, reads
 * its address, connects and, unless the mode is `absent`, registers the service. Calls then reach
 * handleMessage, which holds them or schedules a refusal. Check `ready` before use: it stays false
 * if a step fails.
 */
#include "Support/StandInSecretService.h"

#include <QDBusConnection>
#include <QTimer>
#include <QUuid>

// The random part of the connection name keeps instances in one process from sharing a Qt
// connection.
StandInSecretService::StandInSecretService(Mode mode, std::chrono::milliseconds delay)
    : m_mode(mode), m_delay(delay),
      m_connectionName(QStringLiteral("stand-in-secrets-")
                       + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    if (!m_daemon.waitForReadyRead(5000))
        return;
    address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QDBusConnection connection = QDBusConnection::connectToBus(address, m_connectionName);
    if (!connection.isConnected())
        return;
    // The bus works but the service name stays unowned, which is the wanted state.
    if (m_mode == Mode::absent) {
        ready = true;
        return;
    }
    // The object is registered before the name, so a client that sees the name finds something
    // answering.
    ready = connection.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath)
        && connection.registerService(QStringLiteral("org.freedesktop.secrets"));
}

StandInSecretService::~StandInSecretService()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_daemon.kill();
    m_daemon.waitForFinished(3000);
}

bool StandInSecretService::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    ++calls;
    // Returning true without replying tells Qt the call was handled, so Qt sends no error itself
    // and the caller keeps waiting.
    if (m_mode == Mode::silent) {
        const std::lock_guard lock(m_mutex);
        m_held.append(message);
        return true;
    }
    const QDBusMessage refusal
        = message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
    const QString name = m_connectionName;
    QTimer::singleShot(m_delay, this, [name, refusal] { QDBusConnection(name).send(refusal); });
    return true;
}

void StandInSecretService::answerAll()
{
    QList<QDBusMessage> held;
    {
        // Empties the list under the lock and sends afterwards; a second call answers only
        // messages held since.
        const std::lock_guard lock(m_mutex);
        held = std::exchange(m_held, {});
    }
    QDBusConnection connection(m_connectionName);
    for (const QDBusMessage &message : held)
        connection.send(
            message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("answered late")));
}
