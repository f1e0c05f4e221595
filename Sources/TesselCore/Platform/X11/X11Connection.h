#pragma once

// The one place that opens and closes connections to the X server. A reader that waits for
// events on its own socket (the talk-key events, the pointer watch) or keeps its requests apart
// from another thread's (the typer, the focus and active-window readers, the permission probe)
// holds a connection of its own; one owner uses a connection at a time. Qt's own connection
// serves Qt's windows.

#include <QByteArray>
#include <memory>

struct _XDisplay; // Xlib's Display, without Xlib's macros in this header

class X11Connection
{
public:
    // None when the display cannot be opened; an empty name is $DISPLAY.
    static std::unique_ptr<X11Connection> open(const QByteArray &displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    _XDisplay *display() const { return m_display; }
    // The server offers XTest, the extension synthetic keys go through.
    bool hasXTest() const;

private:
    explicit X11Connection(_XDisplay *display) : m_display(display) { }

    _XDisplay *const m_display;
};
