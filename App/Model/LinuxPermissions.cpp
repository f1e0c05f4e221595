#include "Model/LinuxPermissions.h"

#include "Model/PermissionSignals.h"
#include "Platform/AtSpi/AtSpiStatus.h"
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/Microphones.h"
#include "Platform/Pulse/PulseServer.h"
#include "Platform/X11/X11Connection.h"
#include "Support/AsyncPool.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>

// What the checks read, shared with the worker: the sound server and the kept X connection.
// Any thread may ask; the connection is used under a lock.
class LinuxPermissions::Probe
{
public:
    Probe(std::shared_ptr<PulseServer> sound, bool x11) : m_sound(std::move(sound)), m_x11(x11) { }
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
        if (!m_x11Connection)
            m_x11Connection = X11Connection::open();
        return m_x11Connection && m_x11Connection->hasXTest();
    }

    bool accessibility() { return hasXTest() && AtSpiStatus::enabled(); }

    PermissionFacts facts() { return {microphone(), accessibility()}; }

private:
    const std::shared_ptr<PulseServer> m_sound;
    const bool m_x11;
    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_x11Connection;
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
    if (m_signals && m_sound)
        m_sound->setOnSourcesChanged(nullptr);
}

bool LinuxPermissions::watch(std::function<void()> changed)
{
    m_signals = std::make_unique<PermissionSignals>(changed);
    // The server listened to is kept, so that the end clears that one and reaches no other.
    if (!m_sound)
        m_sound = PulseServer::sharedIfReachable();
    if (m_sound)
        m_sound->setOnSourcesChanged(changed);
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

bool LinuxPermissions::accessibilityTrusted()
{
    return m_probe->accessibility();
}

bool LinuxPermissions::requestAccessibility()
{
    if (!accessibilityTrusted() && m_probe->hasXTest())
        AtSpiStatus::requestEnabled(500);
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
