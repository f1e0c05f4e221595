// The microphone choice and the device rules behind it, as tables.
#include "Platform/Microphones.h"
#include "Platform/Pulse/PulseDeviceFacts.h"

#include <gtest/gtest.h>

using Microphones::Device;

namespace {

// The two flags at the end say built-in and Bluetooth, in that order. The three devices cover one
// of each and one, the USB microphone, that is neither.
const Device builtIn {1, QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo"),
                      QStringLiteral("Built-in Audio"), true, false};
const Device usb {2, QStringLiteral("alsa_input.usb-mic"), QStringLiteral("USB Mic"), false, false};
const Device headset {3, QStringLiteral("bluez_input.00_11_22"), QStringLiteral("Headset"), false,
                      true};

struct ChooseCase
{
    const char *name;
    QString preferred;
    std::vector<Device> inputs;
    std::optional<Device> systemDefault;
    std::optional<Device> expected;
};

} // namespace

// A preferred uid that is in the list wins, whatever kind of device it is. Otherwise the system
// default is taken, except that a Bluetooth default gives way to a built-in device in the list.
// With USB, headset and built-in listed and the headset as default, the result is the built-in
// one, not the USB one; with no built-in listed the headset stays.
TEST(MicrophonesChoose, FollowsPreferenceThenDefaultAvoidingBluetooth)
{
    const std::vector<ChooseCase> cases {
        {"preferred present, even Bluetooth", headset.uid, {builtIn, headset}, builtIn, headset},
        {"preferred present beats default", usb.uid, {builtIn, usb}, builtIn, usb},
        {"preferred absent is automatic", QStringLiteral("gone"), {builtIn, usb}, usb, usb},
        {"preferred must match exactly", usb.uid.toUpper(), {builtIn, usb}, builtIn, builtIn},
        {"automatic takes the default", {}, {builtIn, usb}, usb, usb},
        {"Bluetooth default gives way to built-in", {}, {usb, headset, builtIn}, headset, builtIn},
        {"Bluetooth default without built-in stays", {}, {usb, headset}, headset, headset},
        {"absent preference, Bluetooth default",
         QStringLiteral("gone"),
         {headset, builtIn},
         headset,
         builtIn},
        {"no default, no preference", {}, {builtIn, usb}, std::nullopt, std::nullopt},
        {"nothing at all", {}, {}, std::nullopt, std::nullopt},
        // A default missing from the list is still the default.
        {"default not listed", {}, {usb}, builtIn, builtIn},
    };
    for (const ChooseCase &c : cases)
        EXPECT_EQ(Microphones::choose(c.preferred, c.inputs, c.systemDefault), c.expected)
            << c.name;
}

// Starts from a copy and changes a single flag. Equal devices must hash alike for hashed
// containers to work; the differing hash shows that the flag goes into it.
TEST(MicrophonesDevice, EqualityAndHashUseEveryField)
{
    Device other = builtIn;
    EXPECT_EQ(other, builtIn);
    EXPECT_EQ(qHash(other), qHash(builtIn));
    other.isBluetooth = true;
    EXPECT_NE(other, builtIn);
    EXPECT_NE(qHash(other), qHash(builtIn));
}

// The facts are given in the order form factor, bus, api and active port; empty ones are unknown.
// An internal form factor or a PCI or platform bus makes a device built-in, but a sign of
// Bluetooth in the bus or the api overrules that.
TEST(PulseDeviceFacts, TellsBuiltInBluetoothAndSpeakers)
{
    using Port = PulseDeviceFacts::Port;
    using Type = PulseDeviceFacts::PortType;
    struct Case
    {
        const char *name;
        PulseDeviceFacts facts;
        bool builtIn, bluetooth, speaker;
    };
    const std::vector<Case> cases {
        {"internal form factor", {QStringLiteral("internal"), {}, {}, {}}, true, false, true},
        {"PCI sound card",
         {{}, QStringLiteral("pci"), QStringLiteral("alsa"), {}},
         true,
         false,
         true},
        {"platform sound device", {{}, QStringLiteral("platform"), {}, {}}, true, false, true},
        {"USB device",
         {{}, QStringLiteral("usb"), QStringLiteral("alsa"), {}},
         false,
         false,
         false},
        {"virtual device", {}, false, false, false},
        {"Bluetooth bus",
         {QStringLiteral("headset"), QStringLiteral("bluetooth"), {}, {}},
         false,
         true,
         false},
        {"BlueZ api on an internal form factor",
         {QStringLiteral("internal"), {}, QStringLiteral("bluez"), {}},
         false,
         true,
         false},
        {"speaker port",
         {{}, QStringLiteral("pci"), {}, Port {QStringLiteral("x"), Type::speaker}},
         true,
         false,
         true},
        {"headphones port",
         {{},
          QStringLiteral("pci"),
          {},
          Port {QStringLiteral("analog-output-speaker"), Type::headphones}},
         true,
         false,
         false},
        {"untyped speaker port",
         {{}, QStringLiteral("pci"), {}, Port {QStringLiteral("analog-output-speaker"), {}}},
         true,
         false,
         true},
        {"untyped headphones port",
         {{}, QStringLiteral("pci"), {}, Port {QStringLiteral("analog-output-headphones"), {}}},
         true,
         false,
         false},
        {"line-out port",
         {{}, QStringLiteral("pci"), {}, Port {QStringLiteral("x"), Type::other}},
         true,
         false,
         false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.facts.isBuiltIn(), c.builtIn) << c.name;
        EXPECT_EQ(c.facts.isBluetooth(), c.bluetooth) << c.name;
        // A speaker has to be built-in first. Without a port it counts as one; with a port its
        // type decides, and the port's name counts when there is no type. So a headphones port
        // named "analog-output-speaker" is no speaker, while the same name without a type is.
        EXPECT_EQ(c.facts.isBuiltInSpeaker(), c.speaker) << c.name;
    }
}
