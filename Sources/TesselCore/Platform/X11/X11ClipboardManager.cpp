#include "X11ClipboardManager.h"

#include "Platform/X11/X11Connection.h"

#include <X11/Xlib.h>

namespace X11ClipboardManager {

bool running(const QByteArray &displayName)
{
    const std::unique_ptr<X11Connection> x11 = X11Connection::open(displayName);
    if (!x11)
        return false;
    // An atom no client ever made has no owner either.
    const Atom selection = XInternAtom(x11->display(), "CLIPBOARD_MANAGER", True);
    return selection != None && XGetSelectionOwner(x11->display(), selection) != None;
}

} // namespace X11ClipboardManager
