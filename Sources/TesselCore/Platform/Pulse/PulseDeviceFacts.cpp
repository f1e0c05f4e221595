/*
 * Copies three server properties into strings, then judges the device from them and its active
 * port, ruling out Bluetooth before built in, and built in before speaker.
 */
#include "PulseDeviceFacts.h"

#include <pulse/proplist.h>

namespace {

QString property(const pa_proplist *properties, const char *key)
{
    // A null list and a missing key both end as a null QString, so callers need no check.
    const char *value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

PulseDeviceFacts PulseDeviceFacts::fromProperties(const pa_proplist *properties)
{
    PulseDeviceFacts facts;
    facts.formFactor = property(properties, PA_PROP_DEVICE_FORM_FACTOR);
    facts.bus = property(properties, PA_PROP_DEVICE_BUS);
    facts.api = property(properties, PA_PROP_DEVICE_API);
    // activePort stays unset here; until a caller fills it in, isBuiltInSpeaker() is true for any
    // built-in device.
    return facts;
}

bool PulseDeviceFacts::isBluetooth() const
{
    return bus == QLatin1String("bluetooth") || api == QLatin1String("bluez");
}

bool PulseDeviceFacts::isBuiltIn() const
{
    // Comes first so that form factor "internal" with api "bluez" still gives false.
    if (isBluetooth())
        return false;
    return formFactor == QLatin1String("internal") || bus == QLatin1String("pci")
        || bus == QLatin1String("platform");
}

bool PulseDeviceFacts::isBuiltInSpeaker() const
{
    if (!isBuiltIn())
        return false;
    if (!activePort)
        return true; // no ports to tell: the device itself is the speaker
    switch (activePort->type) {
    case PortType::speaker:
        return true;
    case PortType::unknown:
        // Older drivers leave the type open; ALSA names the port for what it drives.
        return activePort->name.contains(QLatin1String("speaker"), Qt::CaseInsensitive);
    case PortType::headphones:
    case PortType::other:
        return false;
    }
    return false;
}
