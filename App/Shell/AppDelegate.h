#pragma once

#include "Model/AppServices.h"
#include "Shell/FirstWindow.h"
#include "Shell/WindowRegistry.h"

#include <QObject>
#include <QStringList>
#include <memory>

class AppModel;
class ModelSignInWindow;

// Owns the one application model for the life of the process and the windows the application
// opens itself, the sign-in window included; decides after launching which window to open; brings
// the main window back when Parlo is launched again; unmutes the speaker at quit. Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // The argument that the autostart file's Exec line passes.
    static inline const QString loginItemArgument = QStringLiteral("--login-item");
    // How long after the first window (or the decision to open none) the formula renderer starts:
    // time for the window to be drawn, and soon enough that a formula dictated at once finds the
    // renderer started.
    static constexpr int rendererWarmUpDelayMs = 300;

    // `arguments`: the process's full argument list. Creates the model; opens no window.
    AppDelegate(AppServices services, QStringList arguments, QObject *parent = nullptr);
    ~AppDelegate() override;

    AppModel &model() const { return *m_model; }
    WindowRegistry &windows() { return m_windows; }
    bool launchedAtLogin() const { return m_launchedAtLogin; }

    // Log-in check, the model's window hooks, the model's launch, then the first window once the
    // first permission check has answered.
    void applicationDidFinishLaunching();
    // The setup window at the first unfinished page.
    void showOnboarding();
    // The main window, in front.
    void showHome();
    // Parlo was launched again: the main window when none is visible, else the visible one in
    // front. Answers true.
    bool applicationShouldHandleReopen();
    // Keeps a dictation still under way (the model's keepDictationAtQuit) and unmutes a speaker
    // muted for it.
    void applicationWillTerminate();
    // What the rest of the quit takes of its orderly limit (the built-in service's end and the
    // history's write among it, 77–147 ms on a quiet machine, up to about 600 with every core
    // busy): a dictation still heard or recognised at quit may use what the limit leaves beyond
    // it, and the limit grows by dictationAtQuitMs for it.
    static constexpr int restOfQuitMs = 600;
    static constexpr int dictationAtQuitMs = 1000;

    // What the launch decision reads of the model now.
    LaunchFacts launchFacts() const;

private:
    void registerWindows();
    void openFirstWindow();

    QStringList m_arguments;
    std::unique_ptr<AppModel> m_model;
    // The sign-in window the model asks for; it reads the model, so it closes first.
    std::unique_ptr<ModelSignInWindow> m_signInWindow;
    // After the model, so the windows that read it close first.
    WindowRegistry m_windows;
    bool m_launchedAtLogin = false;
};
