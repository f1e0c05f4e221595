/*
 * Describes who has the focus as a string built from two reads of the X server, so equal strings
 * mean the same pair of window ids. The constructor sets up the display and the atom once; each
 * focusedElement call reads afresh and keeps nothing.
 */
#include "X11InputFocus.h"

#include "Platform/X11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

struct X11InputFocus::Connection
{
    std::unique_ptr<X11Connection> x11;
    Display *display = nullptr;
    Atom activeWindow = 0;

    Window active() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char *data = nullptr;
        // Stays 0 unless the property holds exactly one 32-bit window id, so 0 means unknown.
        Window window = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), activeWindow, 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &remaining, &data)
                == Success
            && data && type == XA_WINDOW && format == 32 && count == 1)
            window = Window(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        return window;
    }
};

X11InputFocus::X11InputFocus(const QByteArray &displayName) : d(std::make_unique<Connection>())
{
    d->x11 = X11Connection::open(displayName);
    d->display = d->x11 ? d->x11->display() : nullptr;
    if (d->display)
        d->activeWindow = XInternAtom(d->display, "_NET_ACTIVE_WINDOW", False);
}

X11InputFocus::~X11InputFocus() = default;

std::optional<QString> X11InputFocus::focusedElement()
{
    if (!d->display)
        return std::nullopt;
    const Window active = d->active();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d->display, &focus, &revert);
    if (focus == PointerRoot)
        focus = 0; // names no window
    // One known id is enough: active window 0x1a00003 without a focus window gives 1a00003/0.
    if (active == 0 && focus == 0)
        return std::nullopt;
    return QString::number(active, 16) + u'/' + QString::number(focus, 16);
}
