#pragma once

// The sound server's microphones: the list, the user's default and the rule that picks the one a
// recording uses. A device's uid is the server's source name (what the settings keep), its name
// the source's description; monitors of outputs are not microphones. Listing never fails: a
// missing server or a failed read gives an empty list or none. Callable from any thread except
// the sound server's own.

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PulseServer;

namespace Microphones {

struct Device
{
    uint32_t id = 0; // the server's source index, valid while the source exists
    QString uid;
    QString name;
    bool isBuiltIn = false;
    bool isBluetooth = false;

    bool operator==(const Device &) const = default;
};

size_t qHash(const Device &device, size_t seed = 0);

// Every input source, in the server's order.
std::vector<Device> inputs();
std::vector<Device> inputs(PulseServer &server);

// The server's default source when it is an input.
std::optional<Device> defaultInput();
std::optional<Device> defaultInput(PulseServer &server);

// The user's pick by uid when it is listed; otherwise the default, except that a Bluetooth
// default gives way to the first built-in input.
std::optional<Device> choose(const QString &preferredUID, const std::vector<Device> &inputs,
                             const std::optional<Device> &systemDefault);

} // namespace Microphones
