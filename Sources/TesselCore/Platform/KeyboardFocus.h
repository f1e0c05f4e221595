#pragma once

// The element that has the keyboard focus, for the keystroke typer's focus wait. The accessibility
// focus events name the element itself (a field inside a web page moves it while the window
// stays); the X11 active and focus windows serve applications that expose no accessibility tree.
// The answer joins both, so a move seen by either counts. Use it on one thread.

#include <QString>
#include <memory>
#include <optional>

class X11InputFocus;

class KeyboardFocus
{
public:
    explicit KeyboardFocus(std::shared_ptr<X11InputFocus> windows);

    // How long the accessibility read may take.
    static constexpr double readTimeout = 0.1;

    // Equal while the same element keeps the focus; none when neither source names anything.
    std::optional<QString> focusedElement();

private:
    std::shared_ptr<X11InputFocus> m_windows;
};
