// A fresh install as `make run` starts it: no session token stored and no service address set.
// The application starts the Parlo service on this computer itself; the user signs in through
// the setup window's sign-in panel with the code that the local service hands back (read off the
// panel, typed back in through the keyboard), and a dictation then arrives in another
// application's field (no language model is configured, so the tidied transcript is inserted;
// the stand-in recogniser hears the synthetic voice poorly, so its words are not checked).
#include "LLM/ParloServer.h"
#include "Model/LocalServiceLauncher.h"
#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"
#include "Support/DictationDesktop.h"
#include "Support/PulseTesting.h"
#include "Support/X11Testing.h"
#include "Tessel.h"

#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

namespace {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

// The parts of another process's window tree that the test steers, through AT-SPI.
class AccessibleApp
{
public:
    explicit AccessibleApp(qint64 pid) : m_pid(pid) { atspi_init(); }
    ~AccessibleApp()
    {
        if (m_app)
            g_object_unref(m_app);
    }

    // The first showing node with this role whose name is `name` (or, with `prefix`, starts
    // with it); a new reference, or null.
    AtspiAccessible *find(AtspiRole role, const QString &name, bool prefix = false)
    {
        if (!app())
            return nullptr;
        return search(m_app, role, name, prefix, 0);
    }
    static QString nameOf(AtspiAccessible *node)
    {
        gchar *text = atspi_accessible_get_name(node, nullptr);
        const QString name = QString::fromUtf8(text ? text : "");
        g_free(text);
        return name;
    }
    // Runs the node's first action (a button's press).
    static bool press(AtspiAccessible *node)
    {
        AtspiAction *action = atspi_accessible_get_action_iface(node);
        if (!action)
            return false;
        const bool done = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
        return done;
    }
    static bool focus(AtspiAccessible *node)
    {
        AtspiComponent *component = atspi_accessible_get_component_iface(node);
        if (!component)
            return false;
        const bool done = atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
        return done;
    }

private:
    AtspiAccessible *app()
    {
        if (m_app)
            return m_app;
        AtspiAccessible *desktop = atspi_get_desktop(0);
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count && !m_app; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!child)
                continue;
            if (qint64(atspi_accessible_get_process_id(child, nullptr)) == m_pid)
                m_app = child;
            else
                g_object_unref(child);
        }
        g_object_unref(desktop);
        return m_app;
    }

    AtspiAccessible *search(AtspiAccessible *node, AtspiRole role, const QString &name, bool prefix,
                            int depth)
    {
        if (depth > 40)
            return nullptr;
        AtspiStateSet *states = atspi_accessible_get_state_set(node);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states)
            g_object_unref(states);
        if (depth > 1 && !showing)
            return nullptr;
        // ATSPI_ROLE_INVALID stands for any role (Qt names a line edit's role by its version).
        if (role == ATSPI_ROLE_INVALID || atspi_accessible_get_role(node, nullptr) == role) {
            const QString own = nameOf(node);
            if (prefix ? own.startsWith(name) : own == name)
                return static_cast<AtspiAccessible *>(g_object_ref(node));
        }
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            AtspiAccessible *found = search(child, role, name, prefix, depth + 1);
            g_object_unref(child);
            if (found)
                return found;
        }
        return nullptr;
    }

    qint64 m_pid;
    AtspiAccessible *m_app = nullptr;
};

// The top-level windows of process `pid` that the window manager manages.
std::vector<unsigned long> windowsOf(qint64 pid)
{
    std::vector<unsigned long> windows;
    Display *display = X11Testing::display();
    for (const unsigned long window :
         X11Testing::property(DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = X11Testing::property(window, "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && qint64(owner.front()) == pid)
            windows.push_back(window);
    }
    return windows;
}

// Asks the window manager to make `window` the active one.
void activate(unsigned long window)
{
    Display *display = X11Testing::display();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager: honoured at once
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

bool focused(AtspiAccessible *node)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    const bool yes = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states)
        g_object_unref(states);
    return yes;
}

// Gives the keyboard focus to a field of process `pid`: its window is made active (whichever of
// the process's windows holds it) and the field takes the focus, as a click would give it.
bool focusField(qint64 pid, AtspiAccessible *field)
{
    return waitUntil(
        [&] {
            for (const unsigned long window : windowsOf(pid)) {
                activate(window);
                QThread::msleep(200);
                AccessibleApp::focus(field);
                QThread::msleep(200);
                if (focused(field))
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10));
}

struct Unref
{
    void operator()(AtspiAccessible *node) const
    {
        if (node)
            g_object_unref(node);
    }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

TEST(LocalServiceEndToEnd, AFreshInstallSignsInWithTheShownCodeAndDictates)
{
    const QUrl local = Tessel::defaultServerURL();
    ASSERT_TRUE(ParloServer::isLoopback(local)) << "this build names a hosted service";
    ASSERT_FALSE(LocalServiceLauncher::answers(local))
        << "something already answers at " << local.toString().toStdString();
    KeychainStore::saveSessionToken(std::nullopt);

    Keyboard keyboard;
    ASSERT_TRUE(keyboard.connected()) << "no X display";
    TargetWindow target;
    ASSERT_TRUE(target.ready());

    // As `make run`: nothing but the talk key that the test's keyboard presses.
    TesselSettings settings;
    settings.talkKey = HotkeyKey::rightControl;
    ParloProcess parlo(settings);
    ASSERT_TRUE(parlo.start({})) << qPrintable(parlo.output());
    ASSERT_TRUE(
        waitUntil([&] { return LocalServiceLauncher::answers(local); }, std::chrono::seconds(10)))
        << "the application did not start the local service\n"
        << qPrintable(parlo.output());

    // The setup window: from the welcome page to the sign-in panel.
    AccessibleApp app(parlo.processId());
    Node next;
    ASSERT_TRUE(waitUntil(
        [&] {
            next.reset(app.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Get started")));
            return bool(next);
        },
        std::chrono::seconds(20)))
        << qPrintable(parlo.output());
    ASSERT_TRUE(AccessibleApp::press(next.get()));

    Node email;
    ASSERT_TRUE(waitUntil(
        [&] {
            email.reset(app.find(ATSPI_ROLE_INVALID, QStringLiteral("Email")));
            return bool(email);
        },
        std::chrono::seconds(20)))
        << "no e-mail field on the sign-in panel";
    const QString address = QStringLiteral("first.user@example.com");
    ASSERT_TRUE(focusField(parlo.processId(), email.get())) << "the e-mail field took no focus";
    keyboard.type(address);
    Node send(app.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Send code")));
    ASSERT_TRUE(send);
    ASSERT_TRUE(AccessibleApp::press(send.get()));

    // The local service hands the code back; the panel shows it.
    const QString shown = QStringLiteral("Test server on this computer: the code is ");
    Node label;
    ASSERT_TRUE(waitUntil(
        [&] {
            label.reset(app.find(ATSPI_ROLE_INVALID, shown, /*prefix=*/true));
            return bool(label);
        },
        std::chrono::seconds(20)))
        << "no code shown\n"
        << qPrintable(parlo.output());
    const auto match = QRegularExpression(QStringLiteral("([0-9]{6})"))
                           .match(AccessibleApp::nameOf(label.get()));
    ASSERT_TRUE(match.hasMatch()) << AccessibleApp::nameOf(label.get()).toStdString();

    Node code;
    ASSERT_TRUE(waitUntil(
        [&] {
            code.reset(app.find(ATSPI_ROLE_INVALID, QStringLiteral("Code")));
            return bool(code);
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(focusField(parlo.processId(), code.get())) << "the code field took no focus";
    keyboard.type(match.captured(1));
    keyboard.tap(XK_Return);

    // Signed in: the session token is in the keychain, the "Continue" of the page is enabled.
    ASSERT_TRUE(waitUntil([] { return KeychainStore::loadSessionToken().has_value(); },
                          std::chrono::seconds(20)))
        << "not signed in\n"
        << qPrintable(parlo.output());

    // Dictation into the other application's field (until the stand-in recogniser is ready).
    const std::vector<int16_t> clip = spokenClip(spoken);
    QString text;
    for (int attempt = 0; attempt < 4 && text.isEmpty(); ++attempt) {
        ASSERT_TRUE(target.focus(QStringLiteral("text")));
        keyboard.rightControl(true);
        const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
        keyboard.rightControl(false);
        ASSERT_TRUE(played);
        waitUntil(
            [&] {
                text = target.text(QStringLiteral("text")).value_or(QString());
                return !text.isEmpty() || !parlo.running();
            },
            std::chrono::seconds(15));
    }
    // What the stand-in recogniser heard arrives as it was tidied: no model formats it here.
    EXPECT_FALSE(text.trimmed().isEmpty()) << qPrintable(parlo.output());
    // The record is written once the field has taken the text, a moment after it shows.
    DictationRecords records;
    waitUntil(
        [&] {
            records = HistoryStore(parlo.dataFolder()).load();
            return !records.isEmpty();
        },
        std::chrono::seconds(5));
    ASSERT_FALSE(records.isEmpty());
    EXPECT_FALSE(records.back().transcript.isEmpty());
    EXPECT_TRUE(text.contains(records.back().output.trimmed()))
        << text.toStdString() << " / " << records.back().output.toStdString();
    // Plain prose is finished by the rules alone; anything else falls back. Never a model's
    // answer. (Xlib's "Status" macro keeps the type's name out of this file.)
    using FormatStatus = decltype(records.back().status);
    EXPECT_NE(records.back().status, FormatStatus::repaired)
        << records.back().transcript.toStdString();

    KeychainStore::saveSessionToken(std::nullopt);
}

} // namespace
