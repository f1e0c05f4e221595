// The X11 hotkey source on the headless desktop's X server: keys pressed through XTest by this
// test, as an accessibility tool would press them, reach it as events; keys our own typer sent
// do not, one by one; a talk key held through our paste stays held; its grabs follow the
// capture flags, as another client sees them; and Return is taken only in the window it is
// captured for, the user's Return reaching any other.
#include "Platform/PasteboardInserter.h"
#include "Platform/X11/SyntheticKeyLog.h"
#include "Platform/X11/X11Keyboard.h"
#include "Platform/X11HotkeyProvider.h"
#include "Support/AsyncTesting.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QStringList>
#include <gtest/gtest.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

using AsyncTesting::runUntil;

// A second client of the X server: presses keys through XTest and tries grabs of its own.
class OtherClient
{
public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) { }
    ~OtherClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool connected() const { return m_display != nullptr; }

    // Presses or releases the key after `delayMs` on the server's clock.
    void key(KeySym keysym, bool down, unsigned long delayMs = 0)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down, delayMs);
        XSync(m_display, False);
    }
    void tap(KeySym keysym)
    {
        key(keysym, true);
        key(keysym, false);
    }

    bool isDown(KeySym keysym)
    {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        return keys[code / 8] & (1 << (code % 8));
    }

    // Whether someone else holds a grab of the key with these modifiers on the root window.
    bool grabbedElsewhere(KeySym keysym, unsigned modifiers)
    {
        xcb_connection_t *xcb = XGetXCBConnection(m_display);
        const auto code = XKeysymToKeycode(m_display, keysym);
        const auto root = xcb_window_t(DefaultRootWindow(m_display));
        xcb_generic_error_t *error
            = xcb_request_check(xcb,
                                xcb_grab_key_checked(xcb, 0, root, uint16_t(modifiers), code,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (!error) {
            xcb_request_check(xcb, xcb_ungrab_key_checked(xcb, code, root, uint16_t(modifiers)));
            return false;
        }
        const bool refused = error->error_code == XCB_ACCESS;
        free(error);
        return refused;
    }

    // A small top-level window of this client that reports the key presses it receives.
    Window makeWindow()
    {
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 10, 10,
                                                  120, 80, 0, 0, 0xffffff);
        XSelectInput(m_display, window, KeyPressMask);
        XMapRaised(m_display, window);
        XSync(m_display, False);
        return window;
    }
    // Gives the window the keyboard focus once it is on screen.
    bool focus(Window window)
    {
        const bool shown = runUntil([&] {
            XWindowAttributes attributes {};
            return XGetWindowAttributes(m_display, window, &attributes)
                && attributes.map_state == IsViewable;
        });
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        return shown;
    }
    // The Return presses the window received since the last call, with Shift when it was held.
    QStringList keysReceived(Window window)
    {
        XSync(m_display, False);
        QStringList keys;
        XEvent event;
        while (XCheckWindowEvent(m_display, window, KeyPressMask, &event)) {
            const KeySym keysym = XLookupKeysym(&event.xkey, 0);
            if (keysym != XK_Return)
                continue;
            const bool shift = event.xkey.state & ShiftMask;
            keys << (shift ? QStringLiteral("Shift+") : QString())
                    + QString::fromLatin1(XKeysymToString(keysym));
        }
        return keys;
    }

private:
    Display *m_display;
};

class X11HotkeyProviderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.connected()) << "no X display";
        provider.onEvent = [this](const HotkeyEvent &event) { events << describe(event); };
        provider.onFailure = [this](const QString &sentence) { failures << sentence; };
    }
    void TearDown() override
    {
        // Leave no key down for the next test.
        for (const KeySym keysym : {XK_Control_R, XK_Control_L, XK_Alt_L})
            client.key(keysym, false);
    }

    bool waitForEvents(int count)
    {
        return runUntil([&] { return events.size() >= count; });
    }

    OtherClient client;
    bool ownKeys = false;
    int ownKeyChecks = 0;
    X11HotkeyProvider provider {[this](quint32 code, bool down, auto readAt) {
        ++ownKeyChecks;
        return ownKeys || sentKeys->claim(code, down, readAt);
    }};
    std::shared_ptr<SyntheticKeyLog> sentKeys = std::make_shared<SyntheticKeyLog>();
    QStringList events;
    QStringList failures;
    const HotkeyMap talkOnRightControl {{HotkeyKey::rightControl, DictationMode::autoDetect}};
};

TEST_F(X11HotkeyProviderTest, TapAndHoldOfTheTalkKeyBecomeEvents)
{
    ASSERT_TRUE(provider.start(talkOnRightControl)) << qPrintable(provider.failure());
    client.tap(XK_Control_R);
    // The next press begins 0.5 s after that release (outside the double-tap window) and is
    // held 0.4 s, both on the server's clock.
    client.key(XK_Control_R, true, 500);
    client.key(XK_Control_R, false, 400);
    ASSERT_TRUE(waitForEvents(4)) << qPrintable(events.join(u' '));
    EXPECT_EQ(events,
              (QStringList {"pressed(auto)", "tapped(auto)", "pressed(auto)", "released(auto)"}));
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(u' '));
}

TEST_F(X11HotkeyProviderTest, KeysInsideOurOwnTypingSpanAreIgnored)
{
    ASSERT_TRUE(provider.start(talkOnRightControl));
    ownKeys = true;
    client.tap(XK_Control_R);
    client.tap(XK_a);
    ASSERT_TRUE(runUntil([&] { return ownKeyChecks >= 4; }));
    ownKeys = false;
    client.key(XK_Control_R, true);
    ASSERT_TRUE(waitForEvents(1));
    client.tap(XK_a);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (QStringList {"pressed(auto)", "escape"}));
}

TEST_F(X11HotkeyProviderTest, OurOwnKeysAreToldApartFromAnotherProgramsOneByOne)
{
    ASSERT_TRUE(provider.start(talkOnRightControl));
    X11Keyboard keyboard(sentKeys);
    // Our Ctrl+A and, at the same moment, another program's talk key through the same XTest
    // device: ours are passed over, theirs is the user's.
    keyboard.pressLetter(u'a', {KeyModifier::control});
    client.key(XK_Control_R, true);
    ASSERT_TRUE(waitForEvents(1)) << qPrintable(events.join(u' '));
    keyboard.type(U'x'); // a key of ours during the hold does not cancel it
    client.tap(XK_a); // one of theirs does
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (QStringList {"pressed(auto)", "escape"}));
}

TEST_F(X11HotkeyProviderTest, ATalkKeyHeldThroughAPasteStaysHeldUntilTheUserLetsGo)
{
    ASSERT_TRUE(provider.start(talkOnRightControl));
    auto keyboard = std::make_shared<X11Keyboard>(sentKeys);
    PasteboardInserter::Collaborators collaborators;
    collaborators.focusTarget = [] { return FocusTarget {}; };
    collaborators.fetchTimeoutSeconds = 0;
    PasteboardInserter inserter(QGuiApplication::clipboard(), 0, KeystrokeTyper(0, keyboard, {}),
                                collaborators);

    // The user holds the talk key; the previous dictation is pasted meanwhile.
    client.key(XK_Control_R, true);
    ASSERT_TRUE(waitForEvents(1));
    auto paste = AsyncTesting::observe(inserter.insert(InsertionPlan::pasting(u"earlier"_qs), {}));
    ASSERT_TRUE(runUntil([&] { return paste->ended; }));
    ASSERT_TRUE(paste->succeeded());
    EXPECT_TRUE(runUntil([&] { return client.isDown(XK_Control_R); }));
    // Several release checks run while the key stays held: none may end the hold.
    runUntil([] { return false; }, 5 * int(X11HotkeyProvider::releasePollInterval.count()));
    EXPECT_EQ(events, QStringList {"pressed(auto)"});

    client.key(XK_Control_R, false);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (QStringList {"pressed(auto)", "released(auto)"}));
    EXPECT_FALSE(client.isDown(XK_Control_R));
}

TEST_F(X11HotkeyProviderTest, CapturedKeysAndShortcutsBecomeEvents)
{
    ASSERT_TRUE(provider.start(talkOnRightControl));
    // Not captured: nothing.
    client.tap(XK_Escape);
    client.tap(XK_Return);
    ASSERT_TRUE(runUntil([&] { return ownKeyChecks >= 4; }));
    provider.setCapturesEscape(true);
    provider.setCapturesReturn(true);
    client.tap(XK_Escape);
    client.tap(XK_KP_Enter);
    client.key(XK_Control_L, true);
    client.key(XK_Alt_L, true);
    client.tap(XK_v);
    client.tap(XK_e);
    client.key(XK_Alt_L, false);
    client.key(XK_Control_L, false);
    // A marker: everything before it has been read once it arrives.
    client.tap(XK_Control_R);
    ASSERT_TRUE(waitForEvents(6)) << qPrintable(events.join(u' '));
    EXPECT_EQ(events,
              (QStringList {"escape", "confirm", "pasteLast", "editLast", "pressed(auto)",
                            "tapped(auto)"}));
}

// An equation waits for Return in window A. The user's Return in window B reaches B and ends the
// capture as typing; a Return in A is swallowed and confirms; Shift+Return in A types a line
// break there and is no confirmation. Each key is decided by the X server at the key's moment.
TEST_F(X11HotkeyProviderTest, ReturnIsTakenOnlyInTheWindowItIsCapturedFor)
{
    const Window a = client.makeWindow();
    const Window b = client.makeWindow();
    ASSERT_TRUE(provider.start(talkOnRightControl));
    const auto captureIn = [&](Window window) {
        provider.setReturnWindow(window);
        provider.setCapturesReturn(true);
    };
    const auto marked = [&](int count) {
        // Everything before the marker (Ctrl+Alt+E, one event) has been read once it arrives.
        client.key(XK_Control_L, true);
        client.key(XK_Alt_L, true);
        client.tap(XK_e);
        client.key(XK_Alt_L, false);
        client.key(XK_Control_L, false);
        return waitForEvents(count + 1);
    };

    captureIn(a);
    ASSERT_TRUE(client.focus(b));
    client.tap(XK_Return);
    ASSERT_TRUE(marked(1)) << qPrintable(events.join(u' '));
    EXPECT_EQ(events.first(), "typedOn");
    EXPECT_EQ(client.keysReceived(b), QStringList {"Return"});
    // The capture ended: a second Return in B reaches B as well, and is nothing to Parlo.
    events.clear();
    provider.setCapturesReturn(false);
    client.tap(XK_Return);
    ASSERT_TRUE(marked(0));
    EXPECT_EQ(client.keysReceived(b), QStringList {"Return"});

    events.clear();
    captureIn(a);
    ASSERT_TRUE(client.focus(a));
    client.tap(XK_Return);
    ASSERT_TRUE(marked(1)) << qPrintable(events.join(u' '));
    EXPECT_EQ(events.first(), "confirm");
    EXPECT_TRUE(client.keysReceived(a).isEmpty());

    events.clear();
    client.key(XK_Shift_L, true);
    client.tap(XK_Return);
    client.key(XK_Shift_L, false);
    ASSERT_TRUE(marked(1)) << qPrintable(events.join(u' '));
    EXPECT_EQ(events.first(), "typedOn");
    EXPECT_EQ(client.keysReceived(a), QStringList {"Shift+Return"});
    provider.setCapturesReturn(false);
}

TEST_F(X11HotkeyProviderTest, LeftTwinHeldAloneGivesTheHint)
{
    QList<HotkeyKey> hints;
    provider.onWrongSide = [&](HotkeyKey key) { hints << key; };
    ASSERT_TRUE(provider.start({{HotkeyKey::rightCommand, DictationMode::autoDetect}}));
    client.key(XK_Super_L, true);
    client.key(XK_Super_L, false, 600);
    ASSERT_TRUE(runUntil([&] { return !hints.isEmpty(); }));
    EXPECT_EQ(hints, QList {HotkeyKey::rightCommand});
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(X11HotkeyProviderTest, GrabsFollowTheCaptureFlags)
{
    EXPECT_FALSE(client.grabbedElsewhere(XK_v, ControlMask | Mod1Mask));
    ASSERT_TRUE(provider.start(talkOnRightControl));
    // The shortcuts while listening, with Caps Lock and Num Lock in any state.
    for (const unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask)}) {
        EXPECT_TRUE(client.grabbedElsewhere(XK_v, ControlMask | Mod1Mask | locks));
        EXPECT_TRUE(client.grabbedElsewhere(XK_e, ControlMask | Mod1Mask | locks));
    }
    EXPECT_FALSE(client.grabbedElsewhere(XK_v, ControlMask | Mod1Mask | ShiftMask));
    EXPECT_FALSE(client.grabbedElsewhere(XK_Escape, 0));
    EXPECT_FALSE(client.grabbedElsewhere(XK_Return, 0));

    provider.setCapturesEscape(true);
    EXPECT_TRUE(client.grabbedElsewhere(XK_Escape, 0));
    EXPECT_TRUE(client.grabbedElsewhere(XK_Escape, LockMask | Mod2Mask));
    // Escape while the talk key (Control) is held is swallowed too.
    EXPECT_TRUE(client.grabbedElsewhere(XK_Escape, ControlMask));
    EXPECT_FALSE(client.grabbedElsewhere(XK_Return, 0));

    provider.setCapturesReturn(true);
    EXPECT_TRUE(client.grabbedElsewhere(XK_Return, 0));
    EXPECT_TRUE(client.grabbedElsewhere(XK_KP_Enter, Mod2Mask));

    provider.setCapturesEscape(false);
    EXPECT_FALSE(client.grabbedElsewhere(XK_Escape, 0));
    EXPECT_FALSE(client.grabbedElsewhere(XK_Escape, ControlMask));
    provider.setCapturesReturn(false);
    EXPECT_FALSE(client.grabbedElsewhere(XK_Return, 0));

    provider.stop();
    EXPECT_FALSE(client.grabbedElsewhere(XK_v, ControlMask | Mod1Mask));
}

TEST_F(X11HotkeyProviderTest, AKeyAnotherProgramHoldsIsReportedOnce)
{
    Display *other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const auto escape = XKeysymToKeycode(other, XK_Escape);
    XGrabKey(other, escape, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    ASSERT_TRUE(provider.start(talkOnRightControl));
    provider.setCapturesEscape(true);
    provider.setCapturesEscape(false);
    provider.setCapturesEscape(true);
    runUntil([&] { return !failures.isEmpty(); });
    EXPECT_EQ(failures,
              QStringList {"Another program already uses Escape, so Parlo cannot take it."});
    XCloseDisplay(other);
}

} // namespace
