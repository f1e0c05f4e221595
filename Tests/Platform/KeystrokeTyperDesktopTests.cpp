// The keystroke typer with the XTest keyboard, typing into a real Qt text field on the
// headless desktop's X server.
#include "Platform/KeyboardFocus.h"
#include "Platform/KeystrokeTyper.h"
#include "Platform/X11/SyntheticKeyLog.h"
#include "Platform/X11/X11InputFocus.h"
#include "Platform/X11/X11Keyboard.h"
#include "Support/AccessibleWindowsProcess.h"
#include "Support/AsyncTesting.h"
#include "Support/DesktopTextField.h"

#include <QApplication>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <vector>

namespace {

class KeystrokeTyperDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(field.focus());
        keyboard = std::make_shared<X11Keyboard>(sentKeys);
    }

    // Types the actions and waits for the typer to end.
    void type(const KeyActions &actions)
    {
        const KeystrokeTyper typer(0, keyboard,
                                   [focus = focusSource] { return focus->focusedElement(); });
        auto outcome = AsyncTesting::observe(typer.type(actions));
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }));
        ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    }

    std::shared_ptr<SyntheticKeyLog> sentKeys = std::make_shared<SyntheticKeyLog>();
    std::shared_ptr<KeyboardFocus> focusSource
        = std::make_shared<KeyboardFocus>(std::make_shared<X11InputFocus>());
    std::shared_ptr<X11Keyboard> keyboard;
    DesktopTextField field;
};

// A test's own X connection, for holding a key as the user would.
class RawDisplay
{
public:
    RawDisplay() : display(XOpenDisplay(nullptr)) { }
    ~RawDisplay()
    {
        if (display)
            XCloseDisplay(display);
    }
    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
        XSync(display, False);
    }
    bool isDown(KeySym sym)
    {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        const KeyCode code = XKeysymToKeycode(display, sym);
        return keys[code / 8] & (1 << (code % 8));
    }
    Display *display;
};

} // namespace

TEST_F(KeystrokeTyperDesktop, TypedTextArrivesExactly)
{
    struct Case
    {
        const char *name;
        QString text;
    };
    const QList<Case> cases {
        {"ascii with shifted characters", QStringLiteral("Hello, World! (x+y)^2 = {a|b} ~_\"'")},
        {"latin-1 and beyond the keymap", QStringLiteral("café naïve Ω ≤ ∑ ∫ ő ł")},
        {"outside the basic plane", QStringLiteral("𝑥 + 😀 = 𝔸")},
        {"decomposed accent and emoji with modifier", QStringLiteral("e\u0301 👍🏽 n\u0303")},
        {"line breaks and tab", QStringLiteral("one\ntwo\r\nthree\tfour")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        field.clear();
        type({KeyAction::text(c.text)});
        QString expected = c.text;
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(field.waitForText(expected), expected);
    }
    EXPECT_GT(sentKeys->sentCount(), 0);
}

TEST_F(KeystrokeTyperDesktop, MoreMissingCharactersThanSpareKeysStillArrive)
{
    QString text;
    // 32 Cyrillic letters, none of them in the keymap: more than the server's spare keys.
    for (char32_t c = 0x0430; c < 0x0430 + 32; ++c)
        text += QString::fromUcs4(&c, 1);
    type({KeyAction::text(text)});
    EXPECT_EQ(field.waitForText(text), text);
}

TEST_F(KeystrokeTyperDesktop, HeldModifierDoesNotLeakIntoTypedText)
{
    RawDisplay user;
    ASSERT_NE(user.display, nullptr);
    user.key(XK_Shift_L, true);
    user.key(XK_Control_L, true);
    ASSERT_TRUE(user.isDown(XK_Shift_L));
    type({KeyAction::text(QStringLiteral("abc")), KeyAction::key(SpecialKey::space),
          KeyAction::text(QStringLiteral("d"))});
    EXPECT_EQ(field.waitForText(QStringLiteral("abc d")), QStringLiteral("abc d"));
    // The user still holds them: they are down again once the keys are typed.
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return user.isDown(XK_Shift_L); }));
    EXPECT_TRUE(user.isDown(XK_Control_L));
    user.key(XK_Control_L, false);
    user.key(XK_Shift_L, false);
}

TEST_F(KeystrokeTyperDesktop, KeysAndChordsAct)
{
    type({KeyAction::text(QStringLiteral("abcd")), KeyAction::key(SpecialKey::backspace),
          KeyAction::chord(SpecialKey::left, {KeyModifier::shift}), KeyAction::text(u"X"_qs),
          KeyAction::key(SpecialKey::enter), KeyAction::text(u"e/f"_qs)});
    EXPECT_EQ(field.waitForText(QStringLiteral("abX\ne/f")), QStringLiteral("abX\ne/f"));
}

TEST_F(KeystrokeTyperDesktop, BorrowedKeysAreGivenBackAfterTheRun)
{
    keyboard->setKeymapResetDelay(50);
    type({KeyAction::text(QStringLiteral("∀ε"))});
    EXPECT_EQ(keyboard->borrowedKeys(), 2);
    EXPECT_EQ(field.waitForText(QStringLiteral("∀ε")), QStringLiteral("∀ε"));
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return keyboard->borrowedKeys() == 0; }));

    RawDisplay check;
    EXPECT_EQ(XKeysymToKeycode(check.display, 0x01002200), 0); // ∀ is unmapped again
}

// The keyboard keeps the mapping it read until the server announces a change: another client
// swaps the keys of "a" and "b", and the next run types with the new map.
TEST_F(KeystrokeTyperDesktop, AMappingChangedByAnotherClientIsReadAgain)
{
    type({KeyAction::text(QStringLiteral("ab"))});
    EXPECT_EQ(field.waitForText(QStringLiteral("ab")), QStringLiteral("ab"));

    RawDisplay other;
    const KeyCode a = XKeysymToKeycode(other.display, XK_a);
    const KeyCode b = XKeysymToKeycode(other.display, XK_b);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    const auto row = [&](KeyCode code, int &perCode) {
        KeySym *syms = XGetKeyboardMapping(other.display, code, 1, &perCode);
        std::vector<KeySym> copy(syms, syms + perCode);
        XFree(syms);
        return copy;
    };
    int perCode = 0;
    std::vector<KeySym> aRow = row(a, perCode);
    std::vector<KeySym> bRow = row(b, perCode);
    const auto swap = [&](std::vector<KeySym> &onA, std::vector<KeySym> &onB) {
        XChangeKeyboardMapping(other.display, a, perCode, onA.data(), 1);
        XChangeKeyboardMapping(other.display, b, perCode, onB.data(), 1);
        XSync(other.display, False);
    };
    swap(bRow, aRow);
    const auto restore = qScopeGuard([&] { swap(aRow, bRow); });

    type({KeyAction::text(QStringLiteral("ab"))});
    EXPECT_EQ(field.waitForText(QStringLiteral("abab")), QStringLiteral("abab"));
}

TEST_F(KeystrokeTyperDesktop, FocusWaitEndsWhenAnotherWindowTakesTheFocus)
{
    DesktopTextField other;
    const KeystrokeTyper typer(0, keyboard,
                               [focus = focusSource] { return focus->focusedElement(); });
    auto outcome = AsyncTesting::observe(typer.type(
        {KeyAction::text(u"a"_qs), KeyAction::awaitFocusChange(20000), KeyAction::text(u"b"_qs)}));
    ASSERT_FALSE(outcome->ended);
    ASSERT_TRUE(other.focus());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }, 10000));
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(other.waitForText(u"b"_qs), u"b"_qs);
    EXPECT_EQ(field.text(), u"a"_qs);
}

// Inside one window (as inside a web page) only the accessibility focus moves; the wait must see
// it rather than run to its limit.
TEST(KeystrokeTyperFocusWait, EndsWhenTheFocusMovesInsideOneWindow)
{
    KeyboardFocus focus(std::make_shared<X11InputFocus>());
    // The accessibility side listens from its first use on: start it before the focus moves.
    (void)focus.focusedElement();
    AccessibleWindowsProcess widgets;
    ASSERT_TRUE(widgets.ready());
    ASSERT_TRUE(widgets.send(u"focus line"_qs));
    // The focus event has reached the accessibility side.
    ASSERT_TRUE(AsyncTesting::runUntil([&] {
        const std::optional<QString> element = focus.focusedElement();
        return element && !element->endsWith(u'|');
    }));
    const QString before = *focus.focusedElement();

    auto keyboard = std::make_shared<X11Keyboard>(std::make_shared<SyntheticKeyLog>());
    const KeystrokeTyper typer(0, keyboard, [&focus] { return focus.focusedElement(); });
    auto outcome = AsyncTesting::observe(
        typer.type({KeyAction::pause(0), KeyAction::awaitFocusChange(60000)}));
    ASSERT_FALSE(outcome->ended);
    ASSERT_TRUE(widgets.send(u"focus text"_qs));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }, 15000));
    EXPECT_TRUE(outcome->succeeded());
    const std::optional<QString> after = focus.focusedElement();
    ASSERT_TRUE(after);
    // Same window, another element.
    EXPECT_EQ(after->section(u'|', 0, 0), before.section(u'|', 0, 0));
    EXPECT_NE(*after, before);
}
