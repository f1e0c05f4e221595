#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

// Windows that fit the screen they open on: no larger than its free area (the desktop's panels
// and the window's own frame left out), and placed wholly inside it.
namespace WindowFit {

// The frame a window manager adds around a window: the real one once the window is mapped,
// else a title bar's worth.
QMargins frameOf(const QWidget *window);
// The largest inner size a window of `window`'s screen can take.
QSize room(const QWidget *window);
// The room inside `available` (a screen's free area) for a window with `frame`.
QSize room(const QRect &available, const QMargins &frame);
// `wanted`, no larger than `room`.
QSize bounded(QSize wanted, QSize room);
// Where a window of `size` with `frame` goes inside `available`: at `position` (its frame's
// top left) when it fits there, else moved the least way in; a window that has none, centred.
QPoint placed(const QRect &available, const QMargins &frame, QSize size,
              const std::optional<QPoint> &position);
// Shrinks `window` to its screen's room when larger, and moves it so its frame is wholly inside
// the screen's free area; a window that was never placed is centred there.
void keepOnScreen(QWidget *window);

} // namespace WindowFit
