#pragma once

// Reads which top-level window the window manager calls active (_NET_ACTIVE_WINDOW), with its
// process (_NET_WM_PID) and class (WM_CLASS). Holds its own display connection, used under a
// lock, so any thread may ask. Without a display every answer is none.

#include <QRect>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

struct ActiveWindowFacts
{
    unsigned long window = 0;
    std::optional<qint64> pid;
    QString instanceName; // WM_CLASS, first part
    QString className; // WM_CLASS, second part
    QRect bounds; // on the screen, without the window manager's frame; empty when unknown
};

// A top-level window the window manager manages (_NET_CLIENT_LIST).
struct ClientWindowFacts
{
    ActiveWindowFacts facts;
    // A normal or dialog window that stays on the taskbar (no _NET_WM_STATE_SKIP_TASKBAR).
    bool regular = true;
};

class X11ActiveWindow
{
public:
    X11ActiveWindow();
    ~X11ActiveWindow();
    X11ActiveWindow(const X11ActiveWindow &) = delete;
    X11ActiveWindow &operator=(const X11ActiveWindow &) = delete;

    // The active window. A dock, the desktop or another panel is no destination: none. A
    // regular window of this process is ours to report; another of this process (a floating
    // panel) is passed over for the highest window of another process in the stacking order
    // that is not a panel.
    std::optional<ActiveWindowFacts> current() const;
    // The managed windows, oldest first as _NET_CLIENT_LIST orders them; ours included.
    std::vector<ClientWindowFacts> clients() const;
    // The window _NET_ACTIVE_WINDOW names, ours included; 0 for none.
    unsigned long activeWindow() const;
    // Asks the window manager to activate a window, as a pager would (source indication 2),
    // which window managers honour where an application's own request may be refused.
    void activate(unsigned long window) const;

private:
    struct Connection;
    std::unique_ptr<Connection> m;
};
