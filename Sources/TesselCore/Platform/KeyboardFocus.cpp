/*
 * Joins the X11 window answer and the last focused accessibility element into one comparable
 * string, asking the accessibility side first, on its own thread.
 */
#include "KeyboardFocus.h"

#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/X11/X11InputFocus.h"

KeyboardFocus::KeyboardFocus(std::shared_ptr<X11InputFocus> windows) : m_windows(std::move(windows))
{ }

std::optional<QString> KeyboardFocus::focusedElement()
{
    const std::optional<QString> element = AtSpiThread::instance().call([] {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(readTimeout);
        return atspi.lastFocusedIdentity();
    });
    const std::optional<QString> window = m_windows ? m_windows->focusedElement() : std::nullopt;
    if (!element && !window)
        return std::nullopt;
    // The bar stays when one side is missing, so "7|" and "|7" differ.
    return window.value_or(QString()) + QLatin1Char('|') + element.value_or(QString());
}
