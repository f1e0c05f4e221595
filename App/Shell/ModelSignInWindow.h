#pragma once

// The sign-in window the application model asks for: it follows the model's signals to open
// and close it, makes the window on first use and keeps it until it goes itself. The shell owns it;
// the model owns no window. Main thread only.

#include <QObject>
#include <QPointer>
#include <memory>

class AppModel;
class SignInWindowController;

class ModelSignInWindow
{
public:
    explicit ModelSignInWindow(AppModel &model);
    ~ModelSignInWindow();
    ModelSignInWindow(const ModelSignInWindow &) = delete;
    ModelSignInWindow &operator=(const ModelSignInWindow &) = delete;

    // None until the window was first asked for.
    SignInWindowController *controller() const { return m_controller.get(); }

private:
    QPointer<AppModel> m_model;
    // The context of the connections to the model: they end with this object.
    QObject m_receiver;
    std::unique_ptr<SignInWindowController> m_controller;
};
