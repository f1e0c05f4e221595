#pragma once

// A hotkey source for tests: remembers what it was asked to listen for and the capture flags,
// and delivers the events a test sends through `onEvent`, as the real one does.

#include "Interfaces/HotkeyProvider.h"

#include <QList>
#include <optional>

class FakeHotkeyProvider : public HotkeyProvider
{
public:
    bool start(const HotkeyMap &keys) override;
    void stop() override;
    void setCapturesEscape(bool on) override { capturesEscape = on; }
    void setCapturesReturn(bool on) override { capturesReturn = on; }
    void setReturnWindow(std::optional<quint64> window) override { returnWindow = window; }
    void endHandsFree() override { ++handsFreeEnds; }

    // Delivers the event to the current `onEvent`, if any.
    void send(const HotkeyEvent &event);
    // Tells the current `onWrongSide`, if any.
    void sendWrongSide(HotkeyKey key);

    bool startSucceeds = true; // false: start refuses, as without a keyboard hook
    std::optional<HotkeyMap> keys; // what it listens for; none when not listening
    QList<HotkeyMap> starts; // every map start was given, refused ones too
    int stops = 0;
    bool capturesEscape = false;
    bool capturesReturn = false;
    std::optional<quint64> returnWindow; // the window Return is captured for
    int handsFreeEnds = 0;
};
