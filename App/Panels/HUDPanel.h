#pragma once

// The heads-up card's window: frameless, above every window and on every workspace, never
// focused, click-through at start. It draws nothing itself: the card view fills it, and without
// a compositor the window is cut to the card's rounded rectangle. Only the card's controller
// makes one.

#include <QWidget>

class HUDView;
class X11PanelWindow;

class HUDPanel : public QWidget
{
    Q_OBJECT

public:
    HUDPanel();

    static constexpr int initialWidth = 460;
    static constexpr int initialHeight = 150;

    // Hosts the view, which then fills the panel.
    void setContentView(HUDView *view);
    HUDView *contentView() const { return m_view; }

    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitContent();

    X11PanelWindow *m_window;
    HUDView *m_view = nullptr;
};
