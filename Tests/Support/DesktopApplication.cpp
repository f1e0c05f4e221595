#include "DesktopApplication.h"

#include "Support/OutsidePrograms.h"
#include "Support/PulseTesting.h"
#include "Support/X11Testing.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The top-level window of process `pid` among the window manager's clients; 0 when none.
unsigned long windowOf(qint64 pid)
{
    Display *display = X11Testing::display();
    for (const unsigned long window :
         X11Testing::property(DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = X11Testing::property(window, "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && qint64(owner.front()) == pid)
            return window;
    }
    return 0;
}

} // namespace

DesktopApplication::DesktopApplication(const QString &program, const QStringList &arguments,
                                       std::chrono::milliseconds limit)
{
    // A group of its own, so that its helpers (a shell and its command, a browser's renderers)
    // stop with it.
    // Its own group, and gone with the test: left running it would take the next test's keys.
    m_process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    if (const std::optional<QString> sentence = OutsidePrograms::missing(program)) {
        ADD_FAILURE() << sentence->toStdString();
        return;
    }
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000))
        return;
    PulseTesting::waitUntil(
        [&] {
            m_window = windowOf(pid());
            return m_window != 0 || !running();
        },
        limit);
}

DesktopApplication::~DesktopApplication()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    const qint64 group = pid();
    // A paused application would not see the request to end until resumed.
    ::kill(pid_t(-group), SIGCONT);
    ::kill(pid_t(-group), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        ::kill(pid_t(-group), SIGKILL);
        m_process.waitForFinished(3000);
    }
    // Helpers that outlived the leader's end.
    ::kill(pid_t(-group), SIGKILL);
}

bool DesktopApplication::activate()
{
    if (!m_window)
        return false;
    X11Testing::activate(m_window);
    return PulseTesting::waitUntil([&] { return X11Testing::activeWindow() == m_window; });
}

bool DesktopApplication::isActive() const
{
    return m_window && X11Testing::activeWindow() == m_window;
}

QString DesktopApplication::title() const
{
    return m_window ? X11Testing::textProperty(m_window, "_NET_WM_NAME") : QString();
}

void DesktopApplication::pause()
{
    if (running())
        ::kill(pid_t(-pid()), SIGSTOP);
}

void DesktopApplication::resume()
{
    if (running())
        ::kill(pid_t(-pid()), SIGCONT);
}

QStringList chromiumArguments(const QString &profileFolder, const QUrl &page)
{
    return {QStringLiteral("--no-sandbox"),
            QStringLiteral("--force-renderer-accessibility"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--proxy-server=http://127.0.0.1:9"),
            QStringLiteral("--disable-popup-blocking"),
            QStringLiteral("--user-data-dir=") + profileFolder,
            page.toString()};
}
