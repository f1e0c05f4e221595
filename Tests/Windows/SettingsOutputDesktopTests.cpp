/*
 * Checks the output settings tab against a live X11 desktop. The fixture writes desktop files into
 * a temporary folder and points the XDG variables at it; the test then opens windows on a second X
 * connection, waits until the window manager lists them, and only then builds the tab. What the
 * tab offers must combine both sources: window classes and process ids from X11, names and ids
 * from the desktop files. A display and a window manager that keeps _NET_CLIENT_LIST are needed,
 * or the test fails before it reaches the tab.
 */
#include "OutputFixture.h"

#include "Platform/X11RunningApplications.h"
#include "Support/TestHome.h"
#include "Windows/AppLabel.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Bare top-level windows on a connection of their own, as another program's would be; they go
// when the connection closes.
class ForeignWindows
{
public:
    // XOpenDisplay(nullptr) takes the display from the environment and gives null on failure. The
    // other methods use the connection unchecked, so a test asserts connected() before calling
    // them.
    ForeignWindows() : m_display(XOpenDisplay(nullptr)) { }
    ~ForeignWindows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // A copy would close the same connection a second time in its destructor.
    ForeignWindows(const ForeignWindows &) = delete;
    ForeignWindows &operator=(const ForeignWindows &) = delete;

    bool connected() const { return m_display; }

    // A mapped window of this class; with `pid` its _NET_WM_PID, with `skipTaskbar` kept off the
    // taskbar.
    void open(const char *className, std::optional<qint64> pid = std::nullopt,
              bool skipTaskbar = false)
    {
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0,
                                                  120, 80, 0, 0, 0xFFFFFF);
        XClassHint hint {};
        // XClassHint holds plain char pointers, so these two arrays must live until XSetClassHint
        // has returned. "ParloTestAlpha" gives the instance "parlotestalpha" and keeps the class
        // as written.
        QByteArray instance = QByteArray(className).toLower(), name = className;
        hint.res_name = instance.data();
        hint.res_class = name.data();
        XSetClassHint(m_display, window, &hint);
        if (pid) {
            // Xlib reads format 32 data as an array of C longs, even where a long has 64 bits, so
            // the value is copied into an unsigned long first.
            const unsigned long value = *pid;
            XChangeProperty(m_display, window, atom("_NET_WM_PID"), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(&value), 1);
        }
        if (skipTaskbar) {
            const Atom state = atom("_NET_WM_STATE_SKIP_TASKBAR");
            XChangeProperty(m_display, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&state), 1);
        }
        // Mapped last, so that the class, process id and state are already on the window when the
        // window manager first handles it.
        XMapWindow(m_display, window);
        // Waits until the server has processed the requests; False keeps queued events instead of
        // discarding them.
        XSync(m_display, False);
        m_windows.push_back(window);
    }

    // Whether the window manager lists every window opened here.
    bool managed() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char *data = nullptr;
        std::vector<unsigned long> listed;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), atom("_NET_CLIENT_LIST"), 0,
                               4096, False, XA_WINDOW, &type, &format, &count, &remaining, &data)
                == Success
            && data) {
            const auto *items = reinterpret_cast<const unsigned long *>(data);
            listed.assign(items, items + count);
        }
        if (data)
            XFree(data);
        // One window missing from the list is enough for false. The ids are the client windows'
        // own, as XCreateSimpleWindow returned them.
        return std::all_of(m_windows.begin(), m_windows.end(), [&listed](unsigned long w) {
            return std::find(listed.begin(), listed.end(), w) != listed.end();
        });
    }

private:
    Atom atom(const char *name) const { return XInternAtom(m_display, name, False); }

    Display *m_display;
    std::vector<unsigned long> m_windows;
};

// A failed open ends only this helper. SetUp goes on to the next file, and GoogleTest then skips
// the test body because of the fatal failure.
void writeDesktopFile(const QString &folder, const QString &id, const QByteArray &body)
{
    QFile file(folder + QStringLiteral("/") + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=true\n" + body);
}

class SettingsOutputDesktopTests : public OutputFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(data.filePath("share/applications")));
        ASSERT_TRUE(QDir().mkpath(data.filePath("home")));
        // Read before the overwrite below, so that TearDown can put the old values back.
        savedDirs = qgetenv("XDG_DATA_DIRS");
        savedHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_DIRS", data.filePath("share").toUtf8());
        qputenv("XDG_DATA_HOME", data.filePath("home").toUtf8());
        const QString apps = data.filePath("share/applications");
        // Ids and names sort in opposite orders: alpha is "Zeta Editor" and beta is "alpha
        // viewer". The expected menu therefore shows which of the two it is sorted by.
        writeDesktopFile(apps, "org.example.alpha",
                         "Name=Zeta Editor\nIcon=text-editor\nStartupWMClass=ParloTestAlpha\n");
        writeDesktopFile(apps, "org.example.beta",
                         "Name=alpha viewer\nStartupWMClass=ParloTestBeta\n");
        writeDesktopFile(apps, "org.example.hidden",
                         "Name=Hidden Tool\nStartupWMClass=ParloTestHidden\n");
        writeDesktopFile(apps, "org.example.listed",
                         "Name=Listed.app\nIcon=folder\nStartupWMClass=ParloTestListed\n");
    }
    void TearDown() override
    {
        // A variable that was unset before comes back as an empty one.
        qputenv("XDG_DATA_DIRS", savedDirs);
        qputenv("XDG_DATA_HOME", savedHome);
    }

    QTemporaryDir data;
    QByteArray savedDirs, savedHome;
};

} // namespace

// Windows opened on the desktop become the "Add an app" items, named from their desktop files.
TEST_F(SettingsOutputDesktopTests, OffersTheRunningApplicationsOfTheWindowManager)
{
    ForeignWindows windows;
    ASSERT_TRUE(windows.connected());
    windows.open("ParloTestAlpha");
    windows.open("ParloTestBeta");
    windows.open("ParloTestAlpha"); // a second window of the same application
    windows.open("ParloTestLoose"); // no desktop file: its class names it
    windows.open("ParloTestHidden", std::nullopt, true);
    windows.open("ParloTestListed");
    // A window of this very process, whatever its class.
    windows.open("ParloTestOwn", QCoreApplication::applicationPid());
    // Window managers take up mapped windows in their own time. The wait ends as soon as all are
    // listed; 30 seconds is only the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.managed(); }, 30000));

    make();
    change([](TesselSettings &s) {
        s.perAppDelimiters = {{"org.example.listed", DelimiterStyle::raw}};
    });
    OutputSettings tab(model->settingsHolder(), model->corrections());
    tab.resize(500, 1000);
    tab.show();
    settle();
    const auto items = [&tab] {
        QStringList titles;
        for (const QAction *item : tab.addAppMenu()->actions())
            titles << item->text();
        return titles;
    };
    // Seven windows give three items: the second alpha window merges with the first, and the
    // hidden, listed and own ones drop out. Case is ignored in the order, otherwise "alpha viewer"
    // would come last.
    EXPECT_EQ(items(), (QStringList {"alpha viewer", "ParloTestLoose", "Zeta Editor"}));

    ASSERT_EQ(tab.appRows().size(), 1);
    auto *label = tab.appRows().first().row->findChild<AppLabel *>();
    ASSERT_NE(label, nullptr);
    // The desktop file says "Listed.app"; the ending is dropped for display.
    EXPECT_EQ(label->name()->text(), "Listed");
    EXPECT_NE(label->icon(), nullptr);
    EXPECT_EQ(tab.appRows().first().remove->accessibleName(), "Remove Listed");

    for (QAction *item : tab.addAppMenu()->actions())
        if (item->text() == "Zeta Editor")
            item->trigger();
    collect();
    // The item is chosen by its title, but the entry is stored under the desktop file's id.
    EXPECT_EQ(model->settings().perAppDelimiters.value("org.example.alpha"),
              DelimiterStyle::readable);
    EXPECT_EQ(items(), (QStringList {"alpha viewer", "ParloTestLoose"}));
    render(tab, {500, 1000}, Appearance::light,
           TestHome::picturePath(QStringLiteral("parlo-output-desktop.png")));
}
