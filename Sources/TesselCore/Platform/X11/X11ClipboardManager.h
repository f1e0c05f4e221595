#pragma once

// Whether a clipboard manager runs on the X display: the desktop's manager owns the
// CLIPBOARD_MANAGER selection, and keeps what the clipboard holds when its owner quits (Qt hands
// it over then). Without one, a clipboard dies with the program that set it.

#include <QByteArray>

namespace X11ClipboardManager {

// Asks the X server on a connection of its own, opened and closed here; false without a display.
bool running(const QByteArray &displayName = {});

} // namespace X11ClipboardManager
