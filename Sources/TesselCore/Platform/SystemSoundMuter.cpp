/*
 * Mutes the default sink through PulseAudio and later undoes exactly that mute. The muted sink is
 * held twice: its index in memory, which restore uses within this run, and its name in the
 * settings, which the constructor uses to undo a mute left by an earlier run. Each of these steps
 * opens its own session and collects the server's replies through callbacks into local variables.
 */
#include "SystemSoundMuter.h"

#include "Pulse/PulseDeviceFacts.h"
#include "Pulse/PulseError.h"
#include "Pulse/PulseServer.h"
#include "Store/SettingsSync.h"
#include "Support/Logging.h"

#include <pulse/pulseaudio.h>

namespace {

// Holds copies, because PulseAudio's own sink record is valid only during the callback that
// delivers it.
struct Sink
{
    uint32_t index = PA_INVALID_INDEX;
    QByteArray name;
    bool muted = false;
    PulseDeviceFacts facts;
};

PulseDeviceFacts::PortType portType(const pa_sink_port_info &port)
{
    switch (port.type) {
    case PA_DEVICE_PORT_TYPE_UNKNOWN:
        return PulseDeviceFacts::PortType::unknown;
    case PA_DEVICE_PORT_TYPE_SPEAKER:
        return PulseDeviceFacts::PortType::speaker;
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
    case PA_DEVICE_PORT_TYPE_HEADSET:
        return PulseDeviceFacts::PortType::headphones;
    default:
        return PulseDeviceFacts::PortType::other;
    }
}

// PulseAudio calls this once per sink and a last time with eol set, positive at the end of the
// list and negative on an error. A failed query therefore adds nothing, and callers see an empty
// vector.
void collect(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    if (eol || !info)
        return;
    Sink sink {info->index, info->name ? QByteArray(info->name) : QByteArray(), info->mute != 0,
               PulseDeviceFacts::fromProperties(info->proplist)};
    // A sink without ports has no active port, and its facts then rest on the property list alone.
    if (info->active_port)
        sink.facts.activePort = PulseDeviceFacts::Port {QString::fromUtf8(info->active_port->name),
                                                        portType(*info->active_port)};
    static_cast<std::vector<Sink> *>(userdata)->push_back(std::move(sink));
}

void noteSuccess(pa_context *, int success, void *userdata)
{
    *static_cast<bool *>(userdata) = success != 0;
}

// Sets the sink's mute; false when the server refused or could not be reached.
bool setMute(PulseServer::Session &session, uint32_t index, bool mute)
{
    // Only the callback sets this, so a request that ends without a reply counts as refused.
    bool succeeded = false;
    session.complete(pa_context_set_sink_mute_by_index(session.context(), index, mute ? 1 : 0,
                                                       &noteSuccess, &succeeded));
    return succeeded;
}

} // namespace

SystemSoundMuter::SystemSoundMuter(std::shared_ptr<QSettings> defaults)
    : SystemSoundMuter(std::move(defaults), PulseServer::sharedIfReachable())
{ }

// The server may be null: muting then does nothing, and recovery only drops the stored name.
SystemSoundMuter::SystemSoundMuter(std::shared_ptr<QSettings> defaults,
                                   std::shared_ptr<PulseServer> server)
    : m_defaults(std::move(defaults)), m_server(std::move(server))
{
    recover();
}

void SystemSoundMuter::recover()
{
    const QString uid = m_defaults->value(mutedDeviceKey).toString();
    if (!m_defaults->contains(mutedDeviceKey))
        return;
    // Forgotten before the attempt, so a leftover mute is undone at most once, whether or not the
    // server answers.
    forgetMutedDevice();
    if (uid.isEmpty() || !m_server)
        return;
    try {
        auto session = m_server->open();
        std::vector<Sink> sinks;
        session.complete(pa_context_get_sink_info_list(session.context(), &collect, &sinks));
        // Matched by name because sink indexes are handed out anew when the server restarts.
        for (const Sink &sink : sinks)
            if (QString::fromUtf8(sink.name) == uid) {
                setMute(session, sink.index, false);
                break;
            }
    } catch (const PulseError &) {
        // A server that is gone took the mute with it.
        Logging::warnGivenUp(lcPlatform(), "A mute left by an earlier run was not undone");
    }
}

void SystemSoundMuter::muteForDictation()
{
    if (m_mutedDevice || !m_server)
        return;
    QByteArray mutedName;
    try {
        auto session = m_server->open();
        QByteArray defaultSink;
        session.complete(pa_context_get_server_info(
            session.context(),
            [](pa_context *, const pa_server_info *info, void *userdata) {
                if (info && info->default_sink_name)
                    *static_cast<QByteArray *>(userdata) = info->default_sink_name;
            },
            &defaultSink));
        if (defaultSink.isEmpty())
            return;
        std::vector<Sink> sinks;
        session.complete(pa_context_get_sink_info_by_name(
            session.context(), defaultSink.constData(), &collect, &sinks));
        // Empty when the sink vanished between the two requests.
        if (sinks.empty())
            return;
        const Sink &sink = sinks.front();
        // Headphones stay as they are, and so does a speaker someone else muted.
        if (!sink.facts.isBuiltInSpeaker() || sink.muted)
            return;
        if (!setMute(session, sink.index, true))
            return;
        // Set only once the server has accepted the mute, so restore never touches a sink this
        // object did not silence.
        m_mutedDevice = sink.index;
        mutedName = sink.name;
    } catch (const PulseError &) {
        Logging::warnGivenUp(lcPlatform(), "The speakers were not muted");
        return;
    }
    // The name goes to disk at once: a crash from here on must still find it.
    m_defaults->setValue(mutedDeviceKey, QString::fromUtf8(mutedName));
    // A failed write leaves the mute in place: restore works from the index, and only recovery
    // after a crash needs the name on disk.
    if (const Files::WriteResult written = SettingsSync::sync(*m_defaults); !written)
        qCWarning(lcPlatform).noquote() << "The muted speakers were not noted:" << written.reason;
}

void SystemSoundMuter::restore()
{
    if (!m_mutedDevice)
        return;
    const uint32_t device = *m_mutedDevice;
    // Cleared first, so a second call returns early even if this unmute fails.
    m_mutedDevice.reset();
    try {
        auto session = m_server->open();
        setMute(session, device, false);
    } catch (const PulseError &) {
        // Gone with the server or the device: nothing is left to unmute.
        Logging::warnGivenUp(lcPlatform(), "The speakers were not unmuted");
    }
    // Runs after a failure too; a name left behind would make the next start unmute a sink the
    // user may have muted since.
    forgetMutedDevice();
}

void SystemSoundMuter::forgetMutedDevice()
{
    m_defaults->remove(mutedDeviceKey);
    SettingsSync::sync(*m_defaults);
}
