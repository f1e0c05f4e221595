#pragma once

// Another application on the headless desktop, as a user runs it: a program of some other
// project (an editor, a terminal, a browser) started in its own process group, its top-level
// window found through the window manager and activated. Everything it starts is stopped with
// it.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>

class DesktopApplication
{
public:
    // Starts `program`; `ready()` tells whether its window came up within `limit`.
    DesktopApplication(const QString &program, const QStringList &arguments,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~DesktopApplication();
    DesktopApplication(const DesktopApplication &) = delete;
    DesktopApplication &operator=(const DesktopApplication &) = delete;

    bool ready() const { return m_window != 0; }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    unsigned long window() const { return m_window; }

    // Asks the window manager to activate the window and waits (5 s at most) until it is the
    // active one.
    bool activate();
    // Whether its window is the one the X server gives the keys to.
    bool isActive() const;
    // The window's title (_NET_WM_NAME).
    QString title() const;
    // Stops its processes until `resume`, as a machine too busy to run them does: what the
    // application is sent meanwhile (keys, accessibility requests) waits for it or times out.
    void pause();
    void resume();

private:
    QProcess m_process;
    unsigned long m_window = 0;
};

// The arguments that start Chromium on `page` as the tests want it: off the network, as root
// without its sandbox, its accessibility tree always on, with a profile of its own in
// `profileFolder`, pop-ups allowed.
QStringList chromiumArguments(const QString &profileFolder, const QUrl &page);
