#pragma once

// The window of plain widgets (Tests/Helpers/AccessibleWindows) as a child process with its
// accessibility tree on, steered one command a line (see the helper for the commands).

#include <QProcess>
#include <QString>

class AccessibleWindowsProcess
{
public:
    // Starts the helper and waits until its window is shown.
    AccessibleWindowsProcess();
    ~AccessibleWindowsProcess();
    AccessibleWindowsProcess(const AccessibleWindowsProcess &) = delete;
    AccessibleWindowsProcess &operator=(const AccessibleWindowsProcess &) = delete;

    bool ready() const { return m_ready; }
    qint64 pid() const { return m_process.processId(); }
    // Sends one command and waits until the helper has carried it out.
    bool send(const QString &command);

private:
    QString readLine();

    QProcess m_process;
    bool m_ready = false;
};
