#include "Model/LinuxPermissions.h"

#include "Model/PermissionSignals.h"
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/Microphones.h"
#include "Platform/Pulse/PulseServer.h"
#include "Support/AsyncPool.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// What the checks read, shared with the worker: the sound server and the kept X connection.
// Any thread may ask; the connection is used under a lock.
class LinuxPermissions::Probe
{
public:
    Probe(std::shared_ptr<PulseServer> sound, bool x11) : m_sound(std::move(sound)), m_x11(x11) { }
    ~Probe()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    bool microphone() const
    {
        return !(m_sound ? Microphones::inputs(*m_sound) : Microphones::inputs()).empty();
    }

    // The X server of DISPLAY answers and offers XTest.
    bool hasXTest()
    {
        if (!m_x11)
            return false;
        std::lock_guard lock(m_mutex);
        if (!m_display)
            m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        int event = 0, error = 0, major = 0, minor = 0;
        return XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }

    bool accessibility() { return hasXTest() && accessibilityBusEnabled(); }

    PermissionFacts facts() { return {microphone(), accessibility()}; }

private:
    const std::shared_ptr<PulseServer> m_sound;
    const bool m_x11;
    std::mutex m_mutex;
    Display *m_display = nullptr;
};

LinuxPermissions::LinuxPermissions(std::shared_ptr<PulseServer> sound)
    : m_probe(
        std::make_shared<Probe>(sound,
                                QGuiApplication::platformName().isEmpty()
                                    || QGuiApplication::platformName() == QLatin1String("xcb"))),
      m_sound(std::move(sound))
{ }

// A check still running holds the probe; it ends on its own within the services' time limits.
LinuxPermissions::~LinuxPermissions()
{
    if (m_signals) {
        if (const std::shared_ptr<PulseServer> sound
            = m_sound ? m_sound : PulseServer::sharedIfReachable())
            sound->setOnSourcesChanged(nullptr);
    }
}

bool LinuxPermissions::watch(std::function<void()> changed)
{
    m_signals = std::make_unique<PermissionSignals>(changed);
    if (const std::shared_ptr<PulseServer> sound
        = m_sound ? m_sound : PulseServer::sharedIfReachable())
        sound->setOnSourcesChanged(changed);
    return true;
}

bool LinuxPermissions::microphoneGranted()
{
    return m_probe->microphone();
}

QCoro::Task<PermissionFacts> LinuxPermissions::check()
{
    if (!m_running.isValid() || m_running.isFinished()) {
        const std::shared_ptr<Probe> probe = m_probe;
        m_running = QtConcurrent::run(&Async::pool(QStringLiteral("permissions"), 1),
                                      [probe] { return probe->facts(); });
    }
    return Async::wait(m_running);
}

void LinuxPermissions::requestMicrophone(std::function<void()> answered)
{
    // Nothing to ask on Linux: the answer is the next check, after this call has returned.
    QTimer::singleShot(0, qApp, std::move(answered));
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
    return m_probe->accessibility();
}

bool LinuxPermissions::requestAccessibility()
{
    if (!accessibilityTrusted() && m_probe->hasXTest()) {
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
