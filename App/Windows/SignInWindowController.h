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
    // The sentence under the heading when something else than the usual request is the reason
    // (the keyring); empty for the usual one.
    using Reason = std::function<QString()>;

    explicit SignInWindowController(PanelFactory makePanel, Reason reason = {});
    ~SignInWindowController();

    // The window's content: the heading, the sentence (`reason`, or the usual request when
    // empty) and `panel`, in a column 480 points wide.
    static QWidget *content(SignInPanel *panel, const QString &reason);

    // Opens the window, or brings it forward with fresh content.
    void show();
    void close();
    QWidget *window() const { return m_window.get(); }
    SignInPanel *panel() const { return m_panel; }

private:
    PanelFactory m_makePanel;
    Reason m_reason;
    std::unique_ptr<QWidget> m_window;
    QPointer<SignInPanel> m_panel;
    QPointer<QWidget> m_content;
};
