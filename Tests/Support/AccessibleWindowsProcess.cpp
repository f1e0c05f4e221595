/*
 * Drives a helper program as a child process through lines of text: commands go to its standard
 * input, answers come back on its standard output. The constructor waits for "ready", and each
 * `send` then waits for its own "ok".
 */
#include "AccessibleWindowsProcess.h"

#include <QDeadlineTimer>

AccessibleWindowsProcess::AccessibleWindowsProcess()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // By GLib's convention the PID variable names the process the desktop file was meant for, so
    // with 1 the entry is not the child's own.
    environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                       QStringLiteral("/usr/share/applications/org.example.Parent.desktop"));
    environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    // Standard error passes through to the test's output, which keeps standard output for the
    // answers alone.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(PARLO_BINARY_DIR "/Tests/AccessibleWindows"), {});
    m_ready = m_process.waitForStarted(5000) && readLine() == QLatin1String("ready");
}

AccessibleWindowsProcess::~AccessibleWindowsProcess()
{
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    // A helper that has not ended 3 s after being asked to quit is killed.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool AccessibleWindowsProcess::send(const QString &command)
{
    // Answers carry no command name and are matched by order alone, so commands go one at a time.
    m_process.write(command.toUtf8() + '\n');
    return readLine() == QLatin1String("ok");
}

QString AccessibleWindowsProcess::readLine()
{
    // One deadline covers the whole line, even if it arrives in pieces. Running out of time or
    // losing the helper gives an empty string, which matches neither "ready" nor "ok".
    const QDeadlineTimer deadline(5000);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}
