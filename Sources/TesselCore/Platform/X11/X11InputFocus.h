#pragma once

// Who has the keyboard focus, as far as X11 tells: the active top-level window of the window
// manager (_NET_ACTIVE_WINDOW) and the X input focus window. It is the fallback of the typer's
// focus wait (KeyboardFocus) for applications without an accessibility tree. Own display
// connection; use it on one thread.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class X11InputFocus
{
public:
    // Opens the display (DISPLAY when `displayName` is empty); without one every read is none.
    explicit X11InputFocus(const QByteArray &displayName = {});
    ~X11InputFocus();
    X11InputFocus(const X11InputFocus &) = delete;
    X11InputFocus &operator=(const X11InputFocus &) = delete;

    // "active/focus" window ids in hexadecimal; none when neither names a window.
    std::optional<QString> focusedElement();

private:
    struct Connection;
    std::unique_ptr<Connection> d;
};
