#pragma once

// Owns the result editor: opens it over the heads-up card for the last result, takes the
// keyboard while it is open, and carries out Replace (learn from a typed change, then have the
// dictation controller put the text in place of the old result) and Cancel.
//
// The editor's panel becomes the active window while it is open, so before Replace sends any
// key the window that was active when the editor opened must be active again: Replace hides the
// panel, asks the window manager to activate that window and waits (on the injected clock, with
// a time-out) until _NET_ACTIVE_WINDOW names it. Without a window to go back to it waits a
// fixed short pause instead. Main thread only.

#include "Support/AsyncClock.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>

class DictationController;
class PanelMotion;
class ResultBoxPanel;
class ResultCardHost;
class ResultEditorModel;
class ResultEditorView;

// The desktop's active window, as the window manager names it (_NET_ACTIVE_WINDOW). Empty
// functions: no window manager to ask (not X11).
struct WindowFocus
{
    // The active window, 0 for none.
    std::function<unsigned long()> active;
    // Asks the window manager to activate a window.
    std::function<void(unsigned long)> activate;

    // X11's, on its own display connection; empty off X11.
    static WindowFocus x11();
};

class ResultEditorController : public QObject
{
    Q_OBJECT

public:
    // `controller` stands for the application model: once it is gone, opening and Replace do
    // nothing. `host` (may be null) learns from a typed fix and names the talk key.
    ResultEditorController(QPointer<DictationController> controller, PanelMotion &motion,
                           std::shared_ptr<ResultCardHost> host,
                           std::shared_ptr<Clock> clock = Clock::real(),
                           WindowFocus focus = WindowFocus::x11());
    ~ResultEditorController() override;

    static constexpr int fallbackWidth = 460;
    static constexpr int fallbackHeight = 260;
    static constexpr double replacePause = 0.15;
    static constexpr double focusTimeout = 1.5;
    static constexpr double focusPoll = 0.02;

    ResultBoxPanel *panel() const { return m_panel.get(); }
    // The open editor's model; null while closed.
    ResultEditorModel *editor() const { return m_editor.get(); }
    ResultEditorView *view() const;
    // The window Replace returns to; 0 when none was known at opening.
    unsigned long target() const { return m_target; }

    // Opens the editor for the last result over `card` (the heads-up card's frame, Qt screen
    // coordinates): centred on it horizontally, bottom edges level.
    void open(const QRect &card);
    void replace();
    void cancel();

private:
    void close();
    void resized(int height);
    bool isOurs(unsigned long window) const;

    QPointer<DictationController> m_controller;
    PanelMotion &m_motion;
    std::shared_ptr<ResultCardHost> m_host;
    std::shared_ptr<Clock> m_clock;
    WindowFocus m_focus;
    std::unique_ptr<ResultBoxPanel> m_panel;
    std::shared_ptr<ResultEditorModel> m_editor;
    unsigned long m_target = 0;
};
