/*
 * Logs starts and stops for tests; a refused start also clears `keys`, while sent events are
 * delivered even when nothing is listened for.
 */
#include "FakeHotkeyProvider.h"

bool FakeHotkeyProvider::start(const HotkeyMap &map)
{
    starts.append(map);
    keys.reset();
    if (!startSucceeds)
        return false;
    keys = map;
    return true;
}

void FakeHotkeyProvider::stop()
{
    ++stops;
    keys.reset();
}

void FakeHotkeyProvider::send(const HotkeyEvent &event)
{
    if (onEvent)
        onEvent(event);
}

void FakeHotkeyProvider::sendWrongSide(HotkeyKey key)
{
    if (onWrongSide)
        onWrongSide(key);
}
