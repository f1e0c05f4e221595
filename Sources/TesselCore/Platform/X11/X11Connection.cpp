/*
 * Wraps one Xlib display connection that lives as long as the object: open is the only way to make
 * one, and the destructor closes it.
 */
#include "Platform/X11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

std::unique_ptr<X11Connection> X11Connection::open(const QByteArray &displayName)
{
    Display *display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return nullptr;
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection()
{
    XCloseDisplay(m_display);
}

bool X11Connection::hasXTest() const
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(m_display, &event, &error, &major, &minor);
}
