/*
 * Decides whether the focused element hides what is typed. The X11 active window picks the path: a
 * window of this process is asked for its input hints through Qt, while any other is looked up on
 * the AT-SPI thread and judged by its role, with the same rule that is offered to callers already
 * holding an element.
 */
#include "SecureFieldCheck.h"

#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/X11/X11ActiveWindow.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QThread>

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
    QRect bounds;
    {
        static X11ActiveWindow activeWindow;
        if (const auto window = activeWindow.current()) {
            pid = window->pid;
            bounds = window->bounds;
        }
    }
    // Our own window answers here: asking it over AT-SPI would wait on this very thread.
    if (pid == QCoreApplication::applicationPid()) {
        // Qt's focus object belongs to the GUI thread, so a caller on another thread gets no
        // answer.
        if (QThread::currentThread() != qApp->thread())
            return std::nullopt;
        QObject *focus = QGuiApplication::focusObject();
        if (!focus)
            return false;
        QInputMethodQueryEvent query(Qt::ImHints);
        QCoreApplication::sendEvent(focus, &query);
        return (query.value(Qt::ImHints).toInt() & Qt::ImhHiddenText) != 0;
    }
    return AtSpiThread::instance().call([timeout, pid, bounds] {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(timeout);
        // Without a pid, because no window is active or it names no process, the last focused
        // element is judged instead.
        std::unique_ptr<AccessibleNode> focus
            = pid ? atspi.focusedElement(*pid, bounds) : atspi.lastFocusedElement();
        return isSecureField(focus.get());
    });
}

} // namespace SecureFieldCheck
