// The talk-key rule fed with timed key sequences, as the keyboard source feeds it.
#include "Rules/HotkeyRule.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Keys by short name: the keysym each produces and a keycode of the usual PC layout.
struct NamedKey
{
    // Decides what the key means to the rule, through meaningOfKeysym.
    quint32 keysym;
    // Identifies the physical key: presses, swallowed grabs, keys given back and the release poll
    // all go by this number.
    quint32 code;
};
// A name that is not listed here looks up as keysym 0 and code 0, which run() reports as a failure
// for key steps.
const QHash<QString, NamedKey> namedKeys = {
    {"RCtrl", {0xffe4, 105}},   {"LCtrl", {0xffe3, 37}},   {"RAlt", {0xffea, 108}},
    {"LAlt", {0xffe9, 64}},     {"AltGr", {0xfe03, 92}},   {"RShift", {0xffe2, 62}},
    {"LShift", {0xffe1, 50}},   {"RSuper", {0xffec, 134}}, {"LSuper", {0xffeb, 133}},
    {"Caps", {0xffe5, 66}},     {"Esc", {0xff1b, 9}},      {"Return", {0xff0d, 36}},
    {"KPEnter", {0xff8d, 104}}, {"V", {'v', 55}},          {"E", {'e', 26}},
    {"A", {'a', 38}},           {"C", {'c', 54}},
};

// The cases are filled in by position, so the two flags come last and can be left out. A case that
// starts with Return captured has to write "false, true".
struct Case
{
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char *name;
    HotkeyMap keys;
    // Steps separated by spaces: "+Key@t" down, "-Key@t" up, "~Key@t" up but the key-up is
    // lost, "poll@t" a release-poll tick, "click" a mouse click, "capture:esc"/"capture:return"
    // turn a capture flag on, "release:esc"/"release:return" off, "endHandsFree", "grab:Key"
    // the source's grab swallowed the key's press.
    const char *steps;
    // Events in order; "wrongSide(key)" for the hint, "giveBack(code)" for a key given back.
    const char *expected;
    // State of the flags before the first step; the capture and release steps can change them
    // later.
    bool capturesEscape = false;
    bool capturesReturn = false;
};

const HotkeyMap talkOnRightControl = {{HotkeyKey::rightControl, DictationMode::autoDetect}};
// The two modes differ, so the log shows which key an event belongs to. In the hands-free case the
// right Control ends a session locked on by the right Alt, and the event still says equation.
const HotkeyMap twoKeys = {{HotkeyKey::rightControl, DictationMode::autoDetect},
                           {HotkeyKey::rightOption, DictationMode::equation}};
// For the wrong-side hint: the left Super key is the twin of this talk key.
const HotkeyMap talkOnRightSuper = {{HotkeyKey::rightCommand, DictationMode::autoDetect}};

// Plays the steps of one case through a fresh rule and returns everything the rule reported as one
// line of text, which the test compares with the expected line.
QString run(const Case &c)
{
    HotkeyRule rule;
    rule.start(c.keys);
    rule.capturesEscape = c.capturesEscape;
    rule.capturesReturn = c.capturesReturn;
    // The keyboard as it really is, kept apart from what the rule has been told. The two differ
    // after a lost key-up, and the release poll is there to find that difference.
    QSet<quint32> physicallyDown;
    QStringList log;
    // One outcome can carry several things; they are logged as events first, then the hint, then
    // the key given back. Expected strings have to follow that order.
    const auto record = [&](const HotkeyRule::Outcome &outcome) {
        for (const HotkeyEvent &event : outcome.events)
            log << describe(event);
        if (outcome.wrongSide)
            log << QStringLiteral("wrongSide(%1)").arg(rawValue(*outcome.wrongSide));
        if (outcome.giveBack)
            log << QStringLiteral("giveBack(%1)").arg(*outcome.giveBack);
    };
    for (const QString &step : QString::fromLatin1(c.steps).split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = step.split(u'@');
        // Steps without "@" get time 0, which does no harm because the calls they lead to take no
        // time.
        const double time = parts.size() > 1 ? parts[1].toDouble() : 0;
        const QString head = parts[0];
        if (head == u"poll") {
            record(rule.releasePoll([&](quint32 code) { return physicallyDown.contains(code); },
                                    time));
        } else if (head == u"click") {
            // Logs nothing itself; its effect shows in a later step. A left Super held for 0.8 s
            // is long enough for the hint, as 0.6 s already is, but a click in between suppresses
            // it.
            rule.pointer();
        } else if (head.startsWith(u"capture:") || head.startsWith(u"release:")) {
            // The same branch serves both directions, and a name that does not end in "esc" sets
            // the Return flag.
            const bool on = head.startsWith(u"capture:");
            (head.endsWith(u"esc") ? rule.capturesEscape : rule.capturesReturn) = on;
        } else if (head == u"endHandsFree") {
            // Also logs nothing. The next talk key press shows the effect: it starts a new session
            // with "pressed" where it would otherwise end the locked one with "released".
            rule.endHandsFree();
        } else if (head.startsWith(u"grab:")) {
            // The source reports a swallowed key apart from the key press itself, and the two may
            // come in either order. A captured Return confirms once both are in. Without the grab
            // it counts as typing, and if the capture ended between the two, the key is given back
            // by its code, 36 for Return.
            record(rule.swallowed(namedKeys.value(head.mid(5)).code));
        } else {
            const NamedKey key = namedKeys.value(head.mid(1));
            // Catches a misspelled key name, which would otherwise feed the rule a meaningless
            // key.
            EXPECT_NE(key.code, 0u) << qPrintable(step);
            // Both "-" and "~" count as up.
            const bool down = head.front() == u'+';
            if (down)
                physicallyDown.insert(key.code);
            else
                physicallyDown.remove(key.code);
            // For "~" the set has changed but the rule hears nothing, just as when the key-up is
            // lost.
            if (head.front() != u'~')
                record(rule.key({key.code, meaningOfKeysym(key.keysym), down, time}));
        }
    }
    return log.join(u' ');
}

class HotkeyRuleTable : public testing::TestWithParam<Case>
{ };

TEST_P(HotkeyRuleTable, GivesTheEventsInOrder)
{
    // Compared as std::string so that the text is compared, not pointers, and a failure prints
    // both lines readably.
    EXPECT_EQ(run(GetParam()).toStdString(), GetParam().expected);
}

const Case cases[] = {
    // Holding, tapping and double tapping.
    {"HoldGivesPressedThenReleased", talkOnRightControl, "+RCtrl@0 -RCtrl@1",
     "pressed(auto) released(auto)"},
    {"HoldOfExactlyTheTapTimeIsAHold", talkOnRightControl, "+RCtrl@0 -RCtrl@0.3",
     "pressed(auto) released(auto)"},
    {"ShortPressIsATap", talkOnRightControl, "+RCtrl@0 -RCtrl@0.1", "pressed(auto) tapped(auto)"},
    {"SecondTapInsideTheWindowLocksOn", talkOnRightControl,
     "+RCtrl@0 -RCtrl@0.1 +RCtrl@0.3 -RCtrl@0.4",
     "pressed(auto) tapped(auto) pressed(auto) lockedOn"},
    {"SecondTapJustOutsideTheWindowIsAnotherTap", talkOnRightControl,
     "+RCtrl@0 -RCtrl@0.1 +RCtrl@0.55 -RCtrl@0.65",
     "pressed(auto) tapped(auto) pressed(auto) tapped(auto)"},
    {"SecondPressHeldLongIsAHoldNotALock", talkOnRightControl,
     "+RCtrl@0 -RCtrl@0.1 +RCtrl@0.3 -RCtrl@0.7 +RCtrl@0.8 -RCtrl@0.9",
     "pressed(auto) tapped(auto) pressed(auto) released(auto) pressed(auto) tapped(auto)"},
    {"EachKeyGivesItsOwnMode", twoKeys, "+RAlt@0 -RAlt@1 +RCtrl@2 -RCtrl@2.1",
     "pressed(equation) released(equation) pressed(auto) tapped(auto)"},
    {"AltGrIsRightAlt", twoKeys, "+AltGr@0 -AltGr@1", "pressed(equation) released(equation)"},

    // Hands-free listening.
    {"AnyTalkKeyEndsHandsFreeWithTheLockedMode", twoKeys,
     "+RAlt@0 -RAlt@0.1 +RAlt@0.2 -RAlt@0.3 +A@1 +RCtrl@5 -RCtrl@6",
     "pressed(equation) tapped(equation) pressed(equation) lockedOn released(equation)"},
    {"PressAfterEndHandsFreeStartsAgain", talkOnRightControl,
     "+RCtrl@0 -RCtrl@0.1 +RCtrl@0.2 -RCtrl@0.3 endHandsFree +RCtrl@5 -RCtrl@6",
     "pressed(auto) tapped(auto) pressed(auto) lockedOn pressed(auto) released(auto)"},
    {"CapturedEscapeEndsHandsFree", talkOnRightControl,
     "+RCtrl@0 -RCtrl@0.1 +RCtrl@0.2 -RCtrl@0.3 +Esc@1 +RCtrl@2 -RCtrl@3",
     "pressed(auto) tapped(auto) pressed(auto) lockedOn escape pressed(auto) released(auto)", true},
    {"LostKeyUpOfTheEndingPressDoesNotEatTheNextRelease", talkOnRightControl,
     "+RCtrl@0 -RCtrl@0.1 +RCtrl@0.2 -RCtrl@0.3 +RCtrl@2 ~RCtrl@2.1 +RCtrl@4 -RCtrl@5",
     "pressed(auto) tapped(auto) pressed(auto) lockedOn released(auto) pressed(auto) "
     "released(auto)"},

    // Keys during a hold.
    {"AnyKeyDuringAHoldCancelsIt", talkOnRightControl, "+RCtrl@0 +A@0.5 -RCtrl@1",
     "pressed(auto) escape"},
    {"SecondTalkKeyDuringAHoldIsIgnored", twoKeys, "+RCtrl@0 +RAlt@0.2 -RAlt@0.4 -RCtrl@1",
     "pressed(auto) released(auto)"},
    {"KeyUpOfAnOrdinaryKeyMeansNothing", talkOnRightControl, "+RCtrl@0 -A@0.5 -RCtrl@1",
     "pressed(auto) released(auto)"},
    {"TalkKeyNotChosenAndCapsLockEmitNothing", talkOnRightControl,
     "+RAlt@0 -RAlt@1 +Caps@2 -Caps@2.1", ""},

    // The release poll.
    {"PollFindsALostKeyUp", talkOnRightControl, "+RCtrl@0 poll@0.5 ~RCtrl@1 poll@1.05 -RCtrl@2",
     "pressed(auto) released(auto)"},
    {"PollTimesTheLostKeyUpAtItsTick", talkOnRightControl, "+RCtrl@0 ~RCtrl@0.05 poll@0.1",
     "pressed(auto) tapped(auto)"},
    {"PollFindsALostKeyUpOfASecondTap", talkOnRightControl,
     "+RCtrl@0 -RCtrl@0.1 +RCtrl@0.2 ~RCtrl@0.25 poll@0.3",
     "pressed(auto) tapped(auto) pressed(auto) lockedOn"},
    {"PollForgetsAModifierWhoseKeyUpWasLost", talkOnRightControl,
     "+LAlt@0 ~LAlt@0.1 +RCtrl@0.2 poll@0.3 -RCtrl@1 +LCtrl@2 +V@2.1",
     "pressed(auto) released(auto)"},

    // Escape and Return.
    {"EscapeWithoutCaptureIsNothing", talkOnRightControl, "+Esc@0 -Esc@0.1", ""},
    {"EscapeWithCaptureIsEscape", talkOnRightControl, "+Esc@0 -Esc@0.1", "escape", true},
    {"EscapeDuringAHoldIsEscapeWithoutCapture", talkOnRightControl, "+RCtrl@0 +Esc@0.5",
     "pressed(auto) escape"},
    {"ReturnWithoutCaptureIsNothing", talkOnRightControl, "+Return@0 +KPEnter@1", ""},
    {"ReturnAndKeypadEnterWithCaptureConfirm", talkOnRightControl,
     "+Return@0 grab:Return -Return@0.1 +KPEnter@1 grab:KPEnter -KPEnter@1.1", "confirm confirm",
     false, true},
    {"TheGrabMayTellBeforeTheKey", talkOnRightControl, "grab:Return +Return@0 -Return@0.1",
     "confirm", false, true},
    {"CaptureFlagsChangeOnTheFly", talkOnRightControl,
     "+Esc@0 capture:esc +Esc@1 release:esc +Esc@2 capture:return +Return@3 grab:Return",
     "escape confirm"},
    // The source grabs Return only in the window the capture is for: one no grab took reached
    // the window the user is in, and is theirs.
    {"AReturnNoGrabTookIsTheUsers", talkOnRightControl,
     "+Return@0 -Return@0.1 +Return@0.2 -Return@0.3", "typedOn", false, true},
    // Only a bare Return is grabbed: with a modifier it types into the application.
    {"ShiftReturnIsTheUsers", talkOnRightControl, "+LShift@0 +Return@0.1 -Return@0.2 -LShift@0.3",
     "typedOn", false, true},
    {"ControlReturnIsTheUsers", talkOnRightControl, "+LCtrl@0 +KPEnter@0.1 -KPEnter@0.2", "typedOn",
     false, true},
    // The capture ended while the key was on its way: the swallowed key goes back to the user.
    {"AReturnSwallowedAfterTheCaptureEndedIsGivenBack", talkOnRightControl,
     "+Return@0 release:return grab:Return -Return@0.1", "giveBack(36)", false, true},
    // Typing on while Return is taken gives the next Return back to the user; a modifier, a
    // Control+Alt shortcut or a key-up does not.
    {"TypingOnReleasesReturn", talkOnRightControl,
     "+LShift@0 -LShift@0.1 +A@0.2 -A@0.3 +Return@0.4 -Return@0.5 +C@0.6", "typedOn", false, true},
    {"ModifiersAndShortcutsLeaveReturnTaken", talkOnRightControl,
     "+LShift@0 -LShift@0.1 +LCtrl@0.2 +LAlt@0.3 +V@0.4 -V@0.5 -LAlt@0.6 -LCtrl@0.7 +Return@0.8 "
     "grab:Return",
     "pasteLast confirm", false, true},

    // The shortcuts.
    {"ControlAltVAndEAreLiveWithoutCapture", talkOnRightControl,
     "+LCtrl@0 +LAlt@0.1 +V@0.2 -V@0.3 +E@0.4", "pasteLast editLast"},
    {"ShiftOrSuperSpoilsTheShortcut", talkOnRightControl,
     "+LCtrl@0 +LAlt@0.1 +LShift@0.2 +V@0.3 -LShift@0.4 +LSuper@0.5 +V@0.6 -LSuper@0.7 +V@0.8",
     "pasteLast"},
    {"ControlAloneIsNoShortcut", talkOnRightControl, "+LCtrl@0 +V@0.1 -LCtrl@0.2 +LAlt@0.3 +V@0.4",
     ""},
    {"CapsLockDoesNotSpoilTheShortcut", talkOnRightControl, "+Caps@0 +LCtrl@0.1 +LAlt@0.2 +V@0.3",
     "pasteLast"},

    // The wrong-side hint.
    {"LeftTwinHeldLongGivesTheHint", talkOnRightSuper, "+LSuper@0 -LSuper@0.6",
     "wrongSide(rightCommand)"},
    {"LeftTwinHeldBrieflyGivesNoHint", talkOnRightSuper, "+LSuper@0 -LSuper@0.4", ""},
    {"LeftTwinUsedForAShortcutGivesNoHint", talkOnRightSuper, "+LSuper@0 +C@0.2 -LSuper@0.8", ""},
    {"ClickWhileTheTwinIsHeldGivesNoHint", talkOnRightSuper, "+LSuper@0 click -LSuper@0.8", ""},
    {"OtherModifierWhileTheTwinIsHeldGivesNoHint", talkOnRightSuper,
     "+LSuper@0 +RSuper@0.2 -RSuper@0.3 -LSuper@0.8", "pressed(auto) tapped(auto)"},
    {"TwinDuringAHoldGivesNoHint", talkOnRightSuper, "+RSuper@0 +LSuper@0.1 -LSuper@0.8",
     "pressed(auto)"},
    {"TwinOfAKeyNotChosenGivesNoHint", talkOnRightSuper, "+LShift@0 -LShift@1", ""},
};

// The last argument names each test after its case; by default they would be numbered, and a
// failure would be harder to find in the table.
INSTANTIATE_TEST_SUITE_P(Sequences, HotkeyRuleTable, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HotkeyRule, StopForgetsTheHeldKeySoItsReleaseIsNothing)
{
    HotkeyRule rule;
    rule.start(talkOnRightControl);
    const auto rctrl = meaningOfKeysym(0xffe4);
    // Exactly one event shows that the hold really began, so the silence after the restart means
    // something.
    EXPECT_EQ(rule.key({105, rctrl, true, 0}).events.size(), 1);
    rule.stop();
    rule.start(talkOnRightControl);
    EXPECT_FALSE(rule.heldKey());
    // Had the hold survived, this key-up one second after the press would end it with a release
    // event.
    EXPECT_TRUE(rule.key({105, rctrl, false, 1}).events.isEmpty());
}

TEST(HotkeyRule, StartListensOnlyForTheNewMap)
{
    HotkeyRule rule;
    rule.start(talkOnRightControl);
    // Started again without a stop in between: the new map replaces the old one and is not added
    // to it.
    rule.start({{HotkeyKey::rightShift, DictationMode::dictate}});
    EXPECT_TRUE(rule.key({105, meaningOfKeysym(0xffe4), true, 0}).events.isEmpty());
    EXPECT_EQ(rule.key({62, meaningOfKeysym(0xffe2), true, 1}).events,
              QList {HotkeyEvent::pressed(DictationMode::dictate)});
}

TEST(KeyMeaning, ReadsTheKeysOfTheRule)
{
    using Kind = KeyMeaning::Kind;
    using Modifier = KeyMeaning::Modifier;
    // The fields are the kind, the modifier it counts as, the talk key it is, and the talk key it
    // is the left twin of. The right Alt key is both a modifier and a talk key.
    EXPECT_EQ(meaningOfKeysym(0xffea),
              (KeyMeaning {Kind::modifier, Modifier::alt, HotkeyKey::rightOption, {}}));
    // AltGr is the same talk key as the right Alt but carries no modifier, unlike the key above.
    EXPECT_EQ(meaningOfKeysym(0xfe03),
              (KeyMeaning {Kind::modifier, Modifier::none, HotkeyKey::rightOption, {}}));
    // A left key is no talk key itself; the last field names the right-hand key that the hint
    // points to.
    EXPECT_EQ(meaningOfKeysym(0xffe1),
              (KeyMeaning {Kind::modifier, Modifier::shift, {}, HotkeyKey::rightShift}));
    EXPECT_EQ(meaningOfKeysym(0x100811d0).talkKey, HotkeyKey::function);
    EXPECT_EQ(meaningOfKeysym(0xff7f).kind, Kind::modifier); // Num Lock
    // The table feeds a lowercase v, so the capital is checked here: both have to mean the same
    // key.
    EXPECT_EQ(meaningOfKeysym('V').kind, Kind::v);
    EXPECT_EQ(meaningOfKeysym(0xff8d).kind, Kind::enter);
    // An ordinary key has the default meaning. It still matters to the rule, since such a key
    // cancels a hold and counts as typing while Return is captured.
    EXPECT_EQ(meaningOfKeysym('a'), KeyMeaning {});
}

} // namespace
