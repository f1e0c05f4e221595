/*
 * Asks the sound server for its sources and picks one for recording. Both queries run an
 * asynchronous libpulse request to its end through a session, while a callback fills a local
 * object; the list and the single lookup share one callback and so the same filter. Server errors
 * are caught in the query functions, logged and turned into an empty result. The choice itself
 * works on values already fetched and asks the server nothing.
 */
#include "Microphones.h"

#include "Pulse/PulseDeviceFacts.h"
#include "Pulse/PulseError.h"
#include "Pulse/PulseServer.h"
#include "Support/Logging.h"

#include <pulse/pulseaudio.h>

namespace Microphones {

namespace {

// The device of a source, or none when it is a monitor or lacks channels, name or description.
std::optional<Device> deviceOf(const pa_source_info &source)
{
    if (source.monitor_of_sink != PA_INVALID_INDEX || source.sample_spec.channels < 1)
        return std::nullopt;
    const QString uid = source.name ? QString::fromUtf8(source.name) : QString();
    const QString name = source.description ? QString::fromUtf8(source.description) : QString();
    // An empty uid could never be chosen, since an empty preference means no pick.
    if (uid.isEmpty() || name.isEmpty())
        return std::nullopt;
    const PulseDeviceFacts facts = PulseDeviceFacts::fromProperties(source.proplist);
    return Device {source.index, uid, name, facts.isBuiltIn(), facts.isBluetooth()};
}

// Passed to the callback as userdata, so it must outlive the request that fills it.
struct Listing
{
    std::vector<Device> devices;
    bool failed = false;
};

// Runs once per source with eol at 0, then once with a positive eol and no source; a negative eol
// reports failure.
void collect(pa_context *, const pa_source_info *source, int eol, void *userdata)
{
    auto *listing = static_cast<Listing *>(userdata);
    if (eol < 0)
        listing->failed = true;
    else if (!eol && source)
        if (auto device = deviceOf(*source))
            listing->devices.push_back(*std::move(device));
}

} // namespace

size_t qHash(const Device &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.uid, device.name, device.isBuiltIn,
                      device.isBluetooth);
}

std::vector<Device> inputs(PulseServer &server)
{
    try {
        Listing listing;
        auto session = server.open();
        session.complete(pa_context_get_source_info_list(session.context(), &collect, &listing));
        // The callback only sets a flag, as an exception must not cross the C library; throwing
        // here drops a partial list.
        if (listing.failed)
            throw PulseError::failed(QStringLiteral("the list of sources was cut short"));
        return listing.devices;
    } catch (const PulseError &) {
        Logging::warnGivenUp(lcPlatform(), "The microphones were not listed");
    }
    return {};
}

std::vector<Device> inputs()
{
    const auto server = PulseServer::sharedIfReachable();
    return server ? inputs(*server) : std::vector<Device> {};
}

std::optional<Device> defaultInput(PulseServer &server)
{
    try {
        auto session = server.open();
        QByteArray name;
        session.complete(pa_context_get_server_info(
            session.context(),
            [](pa_context *, const pa_server_info *info, void *userdata) {
                // The server's string is valid only during the callback, so its bytes are copied.
                if (info && info->default_source_name)
                    *static_cast<QByteArray *>(userdata) = info->default_source_name;
            },
            &name));
        if (name.isEmpty())
            return std::nullopt;
        Listing listing;
        session.complete(pa_context_get_source_info_by_name(session.context(), name.constData(),
                                                            &collect, &listing));
        if (listing.failed)
            throw PulseError::failed(QStringLiteral("the default source was not described"));
        // Stays empty when the default is a monitor, because the filter drops it; the result is
        // then none.
        if (!listing.devices.empty())
            return listing.devices.front();
    } catch (const PulseError &) {
        Logging::warnGivenUp(lcPlatform(), "The default microphone was not found");
    }
    return std::nullopt;
}

std::optional<Device> defaultInput()
{
    const auto server = PulseServer::sharedIfReachable();
    return server ? defaultInput(*server) : std::nullopt;
}

std::optional<Device> choose(const QString &preferredUID, const std::vector<Device> &inputs,
                             const std::optional<Device> &systemDefault)
{
    if (!preferredUID.isEmpty())
        for (const Device &device : inputs)
            if (device.uid == preferredUID)
                return device;
    // With a Bluetooth headset as default and a built-in input listed, the built-in one wins; with
    // none listed, the headset stays. A headset picked by uid has already been returned above.
    if (systemDefault && systemDefault->isBluetooth)
        for (const Device &device : inputs)
            if (device.isBuiltIn)
                return device;
    return systemDefault;
}

} // namespace Microphones
