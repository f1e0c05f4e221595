#pragma once

// The floating bar's window: 360 × 48, frameless, above every window and on every workspace,
// never focused, and click-through until the controller says the pointer is over the bar. It
// draws nothing itself: the bar's view fills it, and without a compositor the window is cut to
// the view's capsule. Only the bar's controller makes one.

#include <QWidget>

class PillView;
class X11PanelWindow;

class PillPanel : public QWidget
{
    Q_OBJECT

public:
    PillPanel();

    static constexpr int width = 360;
    static constexpr int height = 48;

    // Hosts the view, which then fills the panel and gives it its shape.
    void setContentView(PillView *view);
    PillView *contentView() const { return m_view; }

    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const;

private:
    X11PanelWindow *m_window;
    PillView *m_view = nullptr;
};
