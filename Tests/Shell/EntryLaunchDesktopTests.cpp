// The built application in the headless desktop: it starts, installs its desktop file, and a
// second launch hands over to it and opens its main window (the History window stands in for
// it while this build has no main window).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const QString parlo = QStringLiteral(PARLO_BINARY_DIR "/App/parlo");
const QString historyTitle = QStringLiteral("Parlo History");
constexpr int waitMs = 20000;

// A private home for one run: HOME, the XDG folders, the runtime folder (where the running
// instance's socket lives) and the data folder.
struct Home
{
    QTemporaryDir root;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR", "PARLO_DATA_DIR"}) {
            const QString path = root.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            QFile::setPermissions(
                path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(name), path);
        }
        return env;
    }
};

class X11Windows
{
public:
    X11Windows() : m_display(XOpenDisplay(nullptr)) { }
    ~X11Windows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool connected() const { return m_display; }

    // The client window with this exact title, or 0.
    Window find(const QString &title) { return find(DefaultRootWindow(m_display), title); }

    bool isViewable(Window window)
    {
        XWindowAttributes attributes;
        return window && XGetWindowAttributes(m_display, window, &attributes)
            && attributes.map_state == IsViewable;
    }

    // What the window manager's close button does.
    void close(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

    // Waits until a window with the title is viewable (or, with `viewable` false, until none is).
    bool waitFor(const QString &title, bool viewable)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < waitMs) {
            if (isViewable(find(title)) == viewable)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    QString title(Window window)
    {
        const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        QString name;
        if (XGetWindowProperty(m_display, window, netName, 0, 1024, False, utf8, &type, &format,
                               &count, &after, &data)
                == Success
            && data) {
            name = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        }
        if (data)
            XFree(data);
        return name;
    }

    Window find(Window parent, const QString &wanted)
    {
        if (title(parent) == wanted)
            return parent;
        Window root, up, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, parent, &root, &up, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i)
            found = find(children[i], wanted);
        if (children)
            XFree(children);
        return found;
    }

    Display *m_display;
};

// The running instance, stopped (as the session would) at the end of the test.
struct Running
{
    QProcess process;

    ~Running()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(waitMs))
            process.kill();
        process.waitForFinished(waitMs);
    }
};

int launchAgain(const QProcessEnvironment &env, const QStringList &arguments = {})
{
    QProcess again;
    again.setProcessEnvironment(env);
    again.start(parlo, arguments);
    if (!again.waitForFinished(waitMs)) {
        again.kill();
        again.waitForFinished();
        return -1;
    }
    return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
}

TEST(EntryLaunchDesktop, StartsAndASecondLaunchOpensTheMainWindow)
{
    X11Windows windows;
    ASSERT_TRUE(windows.connected());
    Home home;
    const QProcessEnvironment env = home.environment();

    Running first;
    first.process.setProcessEnvironment(env);
    first.process.setProcessChannelMode(QProcess::ForwardedChannels);
    first.process.start(parlo);
    ASSERT_TRUE(first.process.waitForStarted(waitMs));

    // A first run has not finished setup: the window where setup starts opens.
    ASSERT_TRUE(windows.waitFor(historyTitle, true));
    const QString desktopFile
        = env.value("XDG_DATA_HOME") + QStringLiteral("/applications/com.brightfen.parlo.desktop");
    QFile entry(desktopFile);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/parlo;")) << text.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"%1\" %u").arg(parlo).toUtf8()))
        << text.constData();

    // Closing the window only hides it; the application keeps running.
    windows.close(windows.find(historyTitle));
    ASSERT_TRUE(windows.waitFor(historyTitle, false));
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // Launching again with no window visible: the running one opens its main window and the
    // new process ends at once.
    EXPECT_EQ(launchAgain(env), 0);
    EXPECT_TRUE(windows.waitFor(historyTitle, true));

    // Again with the window showing: nothing new, the launch still ends with 0.
    EXPECT_EQ(launchAgain(env, {QStringLiteral("--show-onboarding")}), 0);
    EXPECT_TRUE(windows.isViewable(windows.find(historyTitle)));
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // The session ending stops it in order.
    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(waitMs));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
}

} // namespace
