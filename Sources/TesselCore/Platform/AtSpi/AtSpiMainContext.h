#pragma once

// libatspi sets up the connections it opens (the accessibility bus in atspi_init, and each
// application's private connection once its address arrives, also for an application met only
// through its cache signals) on the process's default GLib context, whatever context it was
// told to use; the Qt main thread runs that context. This file defines libatspi's own setup
// function, atspi_dbus_connection_setup_with_g_main, in the executable: libatspi calls it
// through the dynamic linker, so its calls come here first. Made on a thread that claimed a
// context, a setup for the default context goes to that context instead, at once; anywhere
// else it is libatspi's own.

struct _GMainContext;

namespace AtSpiMainContext {

// From now on, connections set up on this thread for the default context go to `context`.
// On the AT-SPI thread, before atspi_init.
void claimForThisThread(_GMainContext *context);

// Whether libatspi's calls reach the setup here (the executable exports it).
bool interposed();

} // namespace AtSpiMainContext
