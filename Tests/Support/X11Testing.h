#pragma once

// Reading what the window manager set on a window, and activating one, for the desktop tests. X11
// types stay out of this header: a window and an atom are unsigned longs, the display is Xlib's
// opaque struct.

#include <QString>
#include <vector>

struct _XDisplay;

namespace X11Testing {

// The X connection of the running QGuiApplication.
_XDisplay *display();

// The values of a format-32 property of `window` (at most 64), each cut to 32 bits.
std::vector<unsigned long> property(unsigned long window, const char *name, unsigned long type);

// A UTF8_STRING property of `window` (at most 4096 bytes), e.g. "_NET_WM_NAME"; empty when unset.
QString textProperty(unsigned long window, const char *name);

// The top-level windows of process `pid` that the window manager manages.
std::vector<unsigned long> windowsOf(qint64 pid);

// The window the X server gives the keys to (_NET_ACTIVE_WINDOW); 0 when none.
unsigned long activeWindow();

// Asks the window manager to activate `window`, as a click into it does; does not wait.
void activate(unsigned long window);

// Whether `state` (e.g. "_NET_WM_STATE_ABOVE") is among the window's _NET_WM_STATE.
bool hasState(unsigned long window, const char *state);

} // namespace X11Testing
