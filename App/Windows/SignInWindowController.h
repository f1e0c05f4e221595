#pragma once

// The small "Sign in" window for a user who finished setup: a heading, one sentence and a fresh
// sign-in panel each time it is shown. The window is made once and only hidden when closed.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class SignInPanel;

class SignInWindowController
{
public:
    // Makes a new panel, or none when the model is gone.
    using PanelFactory = std::function<SignInPanel *()>;

    explicit SignInWindowController(PanelFactory makePanel);
    ~SignInWindowController();

    // Opens the window, or brings it forward with fresh content.
    void show();
    void close();
    QWidget *window() const { return m_window.get(); }
    SignInPanel *panel() const { return m_panel; }

private:
    PanelFactory m_makePanel;
    std::unique_ptr<QWidget> m_window;
    QPointer<SignInPanel> m_panel;
    QPointer<QWidget> m_content;
};
