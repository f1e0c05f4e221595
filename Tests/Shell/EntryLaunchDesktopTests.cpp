// The built application in the headless desktop: it starts, installs its desktop file, and a
// second launch hands over to it and opens its main window, or setup when it asks for that.
#include "Model/SingleInstance.h"
#include "Store/SettingsStore.h"
#include "Support/BusyMachine.h"
#include "Support/TestHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The desktop's tray as a StatusNotifier watcher on the session bus: it records the items that
// register, so a test can read them back.
class FakeTrayWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

    QStringList registered; // the registering connection's unique name

public slots:
    void RegisterStatusNotifierItem(const QString &, const QDBusMessage &message)
    {
        registered << message.service();
    }
    void RegisterStatusNotifierHost(const QString &) { }

signals:
    void StatusNotifierItemRegistered(const QString &);
    void StatusNotifierItemUnregistered(const QString &);
    void StatusNotifierHostRegistered();
};

namespace {

const QString parlo = QStringLiteral(PARLO_BINARY_DIR "/App/parlo");
const QString mainTitle = QStringLiteral("Parlo");
const QString setupTitle = QStringLiteral("Set up Parlo");
const QString signInTitle = QStringLiteral("Sign in");
constexpr int waitMs = 20000;

// A private home for one run: HOME, the XDG folders, the runtime folder (where the running
// instance's socket lives) and the data folder.
struct Home
{
    QTemporaryDir root;

    QProcessEnvironment environment() const { return privateHomeEnvironment(root); }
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

    // The window manager's active window.
    Window active() { return rootWindows("_NET_ACTIVE_WINDOW").value(0); }

    // True when `upper` lies above `lower` in the window manager's stacking order.
    bool isAbove(Window upper, Window lower)
    {
        const QList<Window> stack = rootWindows("_NET_CLIENT_LIST_STACKING"); // bottom first
        return stack.contains(upper) && stack.contains(lower)
            && stack.indexOf(upper) > stack.indexOf(lower);
    }

private:
    QList<Window> rootWindows(const char *property)
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        QList<Window> windows;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                               XInternAtom(m_display, property, False), 0, 4096, False, XA_WINDOW,
                               &type, &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            const auto *ids = reinterpret_cast<const unsigned long *>(data);
            for (unsigned long i = 0; i < count; ++i)
                windows << Window(ids[i]);
        }
        if (data)
            XFree(data);
        return windows;
    }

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

// The labels of a dbusmenu layout (`(ia{sv}av)`), depth first.
void collectLabels(const QDBusArgument &node, QStringList &labels)
{
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    if (properties.contains(QStringLiteral("label"))) {
        const bool enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        labels << (enabled ? QString() : QStringLiteral("(off) "))
                + properties.value(QStringLiteral("label")).toString();
    } else if (properties.value(QStringLiteral("type")) == QStringLiteral("separator")) {
        labels << QStringLiteral("---");
    }
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        collectLabels(child.variant().value<QDBusArgument>(), labels);
    }
    node.endArray();
    node.endStructure();
}

// The processes whose parent is `parent` and whose name is `name`, read from /proc.
QList<qint64> childrenNamed(qint64 parent, const QString &name)
{
    QList<qint64> found;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString folder = entries.next();
        bool number = false;
        const qint64 pid = entries.fileName().toLongLong(&number);
        if (!number)
            continue;
        QFile stat(folder + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so read from the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == parent
            && QString::fromUtf8(line.mid(open + 1, close - open - 1)) == name)
            found << pid;
    }
    return found;
}

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

// Waits (20 s unless told) until `condition` holds, keeping this thread's event loop running.
template<typename Condition> bool eventually(Condition condition, qint64 limitMs = waitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

TEST(EntryLaunchDesktop, SigtermEndsParloAndItsServiceAlsoWhileItStarts)
{
    // Once while the main thread is still at its start (the service has just been started), once
    // with everything up and its windows shown.
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "running" : "starting");
        Home home;
        Running parloRun;
        parloRun.process.setProcessEnvironment(home.environment());
        parloRun.process.start(parlo);
        ASSERT_TRUE(parloRun.process.waitForStarted(waitMs));
        const qint64 pid = parloRun.process.processId();
        QList<qint64> service;
        ASSERT_TRUE(eventually([&] {
            service = childrenNamed(pid, QStringLiteral("parlo-service"));
            return !service.isEmpty();
        }));
        if (started) {
            X11Windows windows;
            ASSERT_TRUE(windows.connected());
            ASSERT_TRUE(windows.waitFor(setupTitle, true));
        }
        ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
        // Ended by the signal alone: the fixture's SIGKILL never comes into it.
        ASSERT_TRUE(eventually([&] { return parloRun.process.state() == QProcess::NotRunning; }));
        EXPECT_EQ(parloRun.process.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(eventually([&] { return !alive(service.first()); }));
    }
}

TEST(EntryLaunchDesktop, TwoLaunchesAtOnceLeaveOneRunningAndTheOtherHandsOver)
{
    // On a busy machine the first takes long to listen: the second waits for it.
    const BusyMachine busy;
    Home home;
    const QProcessEnvironment env = home.environment();
    Running one, two;
    for (Running *launch : {&one, &two}) {
        launch->process.setProcessEnvironment(env);
        launch->process.start(parlo);
    }
    ASSERT_TRUE(one.process.waitForStarted(waitMs));
    ASSERT_TRUE(two.process.waitForStarted(waitMs));
    // One of them ends, having handed over once the first's loop runs (the spinners slow its
    // start); the other keeps running.
    ASSERT_TRUE(eventually(
        [&] {
            return one.process.state() == QProcess::NotRunning
                || two.process.state() == QProcess::NotRunning;
        },
        SingleInstance::handOverLimitMs + waitMs));
    QProcess &ended = one.process.state() == QProcess::NotRunning ? one.process : two.process;
    QProcess &running = &ended == &one.process ? two.process : one.process;
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0) << ended.readAllStandardError().toStdString();
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_TRUE(SingleInstance::heldByAnother(env.value(QStringLiteral("XDG_RUNTIME_DIR"))
                                              + QStringLiteral("/parlo")));
    // And it still takes a later launch.
    EXPECT_EQ(launchAgain(env), 0);
    EXPECT_EQ(running.state(), QProcess::Running);
}

TEST(EntryLaunchDesktop, ShowsItsTrayItemWithTheMenu)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeTrayWatcher watcher;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllContents));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    Home home;
    Running first;
    first.process.setProcessEnvironment(home.environment());
    first.process.start(parlo);
    ASSERT_TRUE(first.process.waitForStarted(waitMs));
    QElapsedTimer timer;
    timer.start();
    while (watcher.registered.isEmpty() && timer.elapsed() < waitMs)
        QTest::qWait(50);
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    ASSERT_EQ(watcher.registered.size(), 1);
    const QString item = watcher.registered.first();

    const auto property = [&](const QString &name) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            item, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, waitMs);
        return reply.isValid() ? reply.value().variant() : QVariant();
    };
    const QString menuPath = property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());

    QDBusMessage layout = QDBusMessage::createMethodCall(
        item, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    layout << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(layout, QDBus::Block, waitMs);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(reply.arguments().size(), 2);
    QStringList labels;
    collectLabels(reply.arguments().at(1).value<QDBusArgument>(), labels);
    // Before the first dictation.
    ASSERT_GE(labels.size(), 9) << labels.join(u'|').toStdString();
    EXPECT_TRUE(labels[0].startsWith(QStringLiteral("(off) Parlo: "))) << labels[0].toStdString();
    EXPECT_EQ(labels.mid(1),
              (QStringList {"(off) Hold Right Alt and speak: sentences, equations or both", "---",
                            "Settings…", "History…", "Open Parlo", "Permissions and setup…", "---",
                            "Quit Parlo"}))
        << labels.join(u'|').toStdString();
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

    // A first run has not finished setup: the setup window opens.
    ASSERT_TRUE(windows.waitFor(setupTitle, true));
    const QString desktopFile
        = env.value("XDG_DATA_HOME") + QStringLiteral("/applications/com.brightfen.parlo.desktop");
    QFile entry(desktopFile);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/parlo;")) << text.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"%1\" %u").arg(parlo).toUtf8()))
        << text.constData();

    // Closing the window only hides it; the application keeps running.
    windows.close(windows.find(setupTitle));
    ASSERT_TRUE(windows.waitFor(setupTitle, false));
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // A launch with an argument it does not understand ends with the usage before it asks the
    // running one for anything.
    EXPECT_EQ(launchAgain(env, {QStringLiteral("--bogus")}), 2);

    // Launching again with no window visible: the running one opens its main window and the
    // new process ends at once.
    EXPECT_EQ(launchAgain(env), 0);
    EXPECT_TRUE(windows.waitFor(mainTitle, true));

    // Again, asking for setup (closed above): the running one opens it beside its main
    // window, and the launch still ends with 0.
    EXPECT_EQ(launchAgain(env, {QStringLiteral("--show-onboarding")}), 0);
    EXPECT_TRUE(windows.waitFor(setupTitle, true));
    EXPECT_TRUE(windows.isViewable(windows.find(mainTitle)));
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // The session ending stops it in order; setup, the running one's window, goes with it.
    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(waitMs));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
    EXPECT_TRUE(windows.waitFor(setupTitle, false));
}

// Help and version print and end at once: no window, no display needed, nothing on stderr.
TEST(EntryLaunchDesktop, HelpAndVersionPrintAndEnd)
{
    const Home home;
    QProcessEnvironment env = home.environment();
    env.remove(QStringLiteral("DISPLAY"));
    const struct
    {
        QStringList arguments;
        QString starts;
        QString contains;
    } cases[] = {
        {{QStringLiteral("--help")},
         QStringLiteral("Usage: parlo "),
         QStringLiteral("--self-test")},
        {{QStringLiteral("-h")}, QStringLiteral("Usage: parlo "), QStringLiteral("--snapshot")},
        {{QStringLiteral("--version")},
         Tessel::name + QLatin1Char(' ') + Tessel::version() + QLatin1Char('\n'),
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(parlo, c.arguments);
        ASSERT_TRUE(process.waitForFinished(waitMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(c.starts)) << out.toStdString();
        EXPECT_TRUE(out.contains(c.contains)) << out.toStdString();
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
    }
}

// A start that cannot take the instance lock shows why, then ends with 1.
TEST(EntryLaunchDesktop, ALockFileThatIsAFolderIsShownInAWindow)
{
    X11Windows windows;
    ASSERT_TRUE(windows.connected());
    const Home home;
    const QProcessEnvironment env = home.environment();
    ASSERT_TRUE(QDir().mkpath(env.value(QStringLiteral("XDG_RUNTIME_DIR"))
                              + QStringLiteral("/parlo/instance.lock")));
    QFile::setPermissions(env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/parlo"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Running parloRun;
    parloRun.process.setProcessEnvironment(env);
    parloRun.process.start(parlo);
    ASSERT_TRUE(parloRun.process.waitForStarted(waitMs));
    const QString title = QStringLiteral("Parlo can\u2019t start");
    ASSERT_TRUE(windows.waitFor(title, true));
    windows.close(windows.find(title));
    ASSERT_TRUE(parloRun.process.waitForFinished(waitMs));
    EXPECT_EQ(parloRun.process.exitCode(), 1);
    EXPECT_TRUE(parloRun.process.readAllStandardError().contains("instance.lock"));
}

// An argument the program does not understand ends it before anything starts (here without a
// display, where the application could not start at all): the usage on stderr, status 2.
TEST(EntryLaunchDesktop, UnknownArgumentsPrintTheUsageToStandardErrorAndEndWithTwo)
{
    const Home home;
    QProcessEnvironment env = home.environment();
    env.remove(QStringLiteral("DISPLAY"));
    for (const QStringList &arguments :
         {QStringList {QStringLiteral("--bogus")}, QStringList {QStringLiteral("-x")},
          QStringList {QStringLiteral("--login-item"), QStringLiteral("foo.txt")},
          QStringList {QStringLiteral("--snapshot")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(parlo, arguments);
        ASSERT_TRUE(process.waitForFinished(waitMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(err.startsWith(QStringLiteral("parlo: "))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("Usage: parlo "))) << err.toStdString();
    }
}

TEST(EntryLaunchDesktop, TheSignInWindowEndsUpInFrontOfTheFirstWindow)
{
    X11Windows windows;
    ASSERT_TRUE(windows.connected());
    Home home;
    const QProcessEnvironment env = home.environment();
    // Setup finished earlier, no account: launching asks for the sign-in.
    TesselSettings settings;
    settings.hasCompletedOnboarding = true;
    for (const char *suite : {"com.brightfen.parlo", "com.brightfen.parlo.snapshot"})
        SettingsStore(std::make_shared<QSettings>(env.value(QStringLiteral("XDG_CONFIG_HOME"))
                                                      + QStringLiteral("/%1.conf").arg(suite),
                                                  QSettings::IniFormat))
            .save(settings);

    Running first;
    first.process.setProcessEnvironment(env);
    first.process.start(parlo);
    ASSERT_TRUE(first.process.waitForStarted(waitMs));
    ASSERT_TRUE(windows.waitFor(signInTitle, true));
    // The first window is the main window, or setup when a permission is missing here.
    QElapsedTimer timer;
    timer.start();
    Window other = 0;
    while (!other && timer.elapsed() < waitMs) {
        for (const QString &title : {mainTitle, setupTitle})
            if (windows.isViewable(windows.find(title)))
                other = windows.find(title);
        if (!other)
            QTest::qWait(50);
    }
    ASSERT_NE(other, 0u);
    const Window signIn = windows.find(signInTitle);
    while (windows.active() != signIn && timer.elapsed() < 2 * waitMs)
        QTest::qWait(50);
    EXPECT_EQ(windows.active(), signIn);
    EXPECT_TRUE(windows.isAbove(signIn, other));
}

} // namespace

// X11 defines Bool as a macro, which the meta-object code names as a type.
#undef Bool
#include "EntryLaunchDesktopTests.moc"
