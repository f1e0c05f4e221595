#pragma once

// What the sound server says about a device that decides how Parlo treats it: built in or
// Bluetooth, and whether an output plays through a speaker. Pure functions of the server's
// device properties, so the rules can be checked without hardware.

#include <QString>
#include <optional>

struct pa_proplist;

struct PulseDeviceFacts
{
    enum class PortType { unknown, speaker, headphones, other };
    struct Port
    {
        QString name;
        PortType type = PortType::unknown;
    };

    QString formFactor; // "device.form_factor"
    QString bus; // "device.bus"
    QString api; // "device.api"
    std::optional<Port> activePort;

    static PulseDeviceFacts fromProperties(const pa_proplist *properties);

    bool isBluetooth() const;
    // Part of the machine: an internal form factor or a PCI or platform bus, never Bluetooth.
    bool isBuiltIn() const;
    // A built-in output whose active port, when it has one, is a speaker (not headphones).
    bool isBuiltInSpeaker() const;
};
