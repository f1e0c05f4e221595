#pragma once

// The Parlo service on this computer. When the service address is the built-in one
// (http://127.0.0.1:<port>, Tessel::defaultServerURL) and nothing answers there, the application
// starts `parlo-service` itself (found beside the `parlo` executable, or on PATH) with its data
// in the user's data folder, waits until it answers, and stops it when the application quits.
// The service keeps one instance per data folder (a lock file), and the port admits one. A
// changed address (the developer "Server" setting) is left alone. Main thread only.

#include <QProcess>
#include <QString>
#include <QUrl>
#include <memory>

class LocalServiceLauncher
{
public:
    // How long a started service may take to answer.
    static constexpr int startTimeoutMs = 5000;

    LocalServiceLauncher();
    ~LocalServiceLauncher(); // stops the service this launcher started, if any
    LocalServiceLauncher(const LocalServiceLauncher &) = delete;
    LocalServiceLauncher &operator=(const LocalServiceLauncher &) = delete;

    // Starts the service when `serverURL` is the built-in local address and nothing answers;
    // true when the address is served afterwards (or is not the local one, so not ours to start).
    bool ensureRunning(const QUrl &serverURL);

    // Whether something accepts connections at the address's host and port.
    static bool answers(const QUrl &url, int timeoutMs = 250);
    // `parlo-service` beside this executable, else on PATH; empty when there is none.
    static QString executable();
    // The service's data folder: "service" in the application's data folder.
    static QString dataFolder();

private:
    std::unique_ptr<QProcess> m_process;
};
