#include "SecureFieldCheck.h"

#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/X11/X11ActiveWindow.h"

namespace SecureFieldCheck {

std::optional<bool> isSecureField(const AccessibleNode *focus)
{
    if (!focus)
        return std::nullopt;
    return focus->role() == AccessibleRole::passwordText;
}

std::optional<bool> focusIsSecureField(float timeout)
{
    // Read before the AT-SPI visit: the X server answers at once.
    std::optional<qint64> pid;
    {
        static X11ActiveWindow activeWindow;
        if (const auto window = activeWindow.current())
            pid = window->pid;
    }
    return AtSpiThread::instance().call([timeout, pid] {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(timeout);
        std::unique_ptr<AccessibleNode> focus
            = pid ? atspi.focusedElement(*pid) : atspi.lastFocusedElement();
        return isSecureField(focus.get());
    });
}

} // namespace SecureFieldCheck
