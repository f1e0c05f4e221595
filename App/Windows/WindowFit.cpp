#include "Windows/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// A title bar and thin borders, the usual frame before the window manager has told its own.
constexpr QMargins assumedFrame {4, 32, 4, 4};

const QScreen *screenOf(const QWidget *window)
{
    if (window && window->screen())
        return window->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

namespace WindowFit {

QMargins frameOf(const QWidget *window)
{
    if (window && window->isVisible()) {
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                             outer.right() - inner.right(), outer.bottom() - inner.bottom());
        if (frame.top() > 0)
            return frame;
    }
    return assumedFrame;
}

QSize room(const QRect &available, const QMargins &frame)
{
    return available.marginsRemoved(frame).size();
}

QSize room(const QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return room(screen->availableGeometry(), frameOf(window));
}

QSize bounded(QSize wanted, QSize room)
{
    return wanted.boundedTo(room);
}

QPoint placed(const QRect &available, const QMargins &frame, QSize size,
              const std::optional<QPoint> &position)
{
    const QSize outer = size.grownBy(frame);
    if (!position) {
        const QPoint centred = available.center() - QPoint(outer.width() / 2, outer.height() / 2);
        return {std::max(available.left(), centred.x()), std::max(available.top(), centred.y())};
    }
    // The right and bottom edges first, so that a window larger than the area keeps its top
    // left (its title bar) in view.
    const int x = std::max(available.left(),
                           std::min(position->x(), available.right() + 1 - outer.width()));
    const int y = std::max(available.top(),
                           std::min(position->y(), available.bottom() + 1 - outer.height()));
    return {x, y};
}

void keepOnScreen(QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!window || !screen)
        return;
    // No larger than the room; a window of one size keeps one size.
    const QSize space = room(window);
    const QSize size = window->size().boundedTo(space);
    if (window->minimumSize() == window->maximumSize()) {
        window->setFixedSize(size);
    } else {
        window->setMinimumSize(window->minimumSize().boundedTo(space));
        window->resize(size);
    }
    // A window placed before (by the user, or from its saved frame) keeps its place if it can.
    const bool shownBefore
        = window->property("parloPlaced").toBool() || window->testAttribute(Qt::WA_Moved);
    const QPoint where = placed(screen->availableGeometry(), frameOf(window), window->size(),
                                shownBefore ? std::optional<QPoint>(window->pos()) : std::nullopt);
    window->setProperty("parloPlaced", true);
    if (where != window->pos())
        window->move(where);
}

} // namespace WindowFit
