// The typer's sequencing, pacing, modifier policy and focus wait, on a recording keyboard and
// virtual time.
#include "Platform/KeystrokeTyper.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeSyntheticKeyboard.h"

#include <gtest/gtest.h>

namespace {

class KeystrokeTyperTest : public ::testing::Test
{
protected:
    KeystrokeTyper typer(int delay = 0)
    {
        return KeystrokeTyper(
            delay, keyboard, [this] { return focus; }, clock);
    }
    QStringList typeAtOnce(const KeyActions &actions)
    {
        const KeystrokeTyper atOnce = typer();
        auto outcome = AsyncTesting::observe(atOnce.type(actions));
        VirtualClock::settle();
        EXPECT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
        return keyboard->sent();
    }

    std::shared_ptr<FakeSyntheticKeyboard> keyboard = std::make_shared<FakeSyntheticKeyboard>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::optional<QString> focus;
};

} // namespace

TEST_F(KeystrokeTyperTest, ActionsBecomeKeys)
{
    struct Case
    {
        const char *name;
        KeyActions actions;
        QStringList sent;
    };
    const QList<Case> cases {
        {"text by code point", {KeyAction::text(u"ab"_qs)}, {u"type a"_qs, u"type b"_qs}},
        {"decomposed accent", {KeyAction::text(u"e\u0301"_qs)}, {u"type e"_qs, u"type \u0301"_qs}},
        {"outside the basic plane", {KeyAction::text(u"😀"_qs)}, {u"type 😀"_qs}},
        {"CR LF is one line break",
         {KeyAction::text(u"a\r\nb"_qs)},
         {u"type a"_qs, u"type \n"_qs, u"type b"_qs}},
        {"empty text", {KeyAction::text(QString())}, {}},
        {"named key without modifiers", {KeyAction::key(SpecialKey::enter)}, {u"press enter"_qs}},
        {"chord",
         {KeyAction::chord(SpecialKey::slash, {KeyModifier::command})},
         {u"press slash [command]"_qs}},
        {"repeated modifier counts once",
         {KeyAction::chord(SpecialKey::left,
                           {KeyModifier::shift, KeyModifier::option, KeyModifier::shift})},
         {u"press left [shift, option]"_qs}},
        {"pauses send nothing", {KeyAction::pause(-5), KeyAction::pause(0)}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keyboard->log.clear();
        EXPECT_EQ(typeAtOnce(c.actions), c.sent);
    }
}

TEST_F(KeystrokeTyperTest, ARunMapsEveryCharacterOnceAndEndsEvenWhenCancelled)
{
    typeAtOnce(
        {KeyAction::text(u"aé"_qs), KeyAction::key(SpecialKey::tab), KeyAction::text(u"éΩ"_qs)});
    EXPECT_EQ(keyboard->log.first(), u"begin [aéΩ]"_qs);
    EXPECT_EQ(keyboard->log.last(), u"end"_qs);

    keyboard->log.clear();
    CancelSource cancel;
    const KeystrokeTyper paced = typer(20);
    auto outcome = AsyncTesting::observe(paced.type({KeyAction::text(u"abc"_qs)}, cancel.token()));
    EXPECT_EQ(keyboard->sent(), QStringList {u"type a"_qs});
    cancel.cancel();
    VirtualClock::settle();
    ASSERT_TRUE(outcome->ended);
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(keyboard->sent(), QStringList {u"type a"_qs}); // b never follows
    EXPECT_EQ(keyboard->log.last(), u"end"_qs);
}

TEST_F(KeystrokeTyperTest, HeldModifiersAreLetGoForEveryKeyAndPressedAgainAfterIt)
{
    keyboard->held = {50, 64};
    EXPECT_EQ(typeAtOnce({KeyAction::key(SpecialKey::enter)}),
              (QStringList {u"release 50"_qs, u"release 64"_qs, u"press enter"_qs, u"again 50"_qs,
                            u"again 64"_qs}));
    EXPECT_EQ(keyboard->held, (QList<int> {50, 64})); // the user's hold goes on

    // Unpaced text is one burst; paced text lets go and presses again around every character,
    // so the talk key is down during every pause.
    keyboard->log.clear();
    keyboard->held = {37};
    EXPECT_EQ(typeAtOnce({KeyAction::text(u"xy"_qs)}),
              (QStringList {u"release 37"_qs, u"type x"_qs, u"type y"_qs, u"again 37"_qs}));
    keyboard->log.clear();
    const KeystrokeTyper paced = typer(20);
    auto outcome = AsyncTesting::observe(paced.type({KeyAction::text(u"xy"_qs)}));
    EXPECT_EQ(keyboard->sent(), (QStringList {u"release 37"_qs, u"type x"_qs, u"again 37"_qs}));
    EXPECT_EQ(keyboard->held, QList<int> {37});
    clock->advance(0.04);
    EXPECT_TRUE(outcome->succeeded());

    // A release the server ignores (a key held on another keyboard) is not pressed again.
    keyboard->log.clear();
    keyboard->stuck = {37};
    EXPECT_EQ(typeAtOnce({KeyAction::key(SpecialKey::tab)}),
              (QStringList {u"release 37"_qs, u"press tab"_qs}));
}

TEST_F(KeystrokeTyperTest, ACharacterNoKeyCanTypeFailsTheRunInsteadOfVanishing)
{
    keyboard->held = {108};
    keyboard->neverKey = {U''};
    const KeystrokeTyper atOnce = typer();
    auto outcome = AsyncTesting::observe(
        atOnce.type({KeyAction::text(u"ab"_qs), KeyAction::key(SpecialKey::enter)}));
    clock->advance(KeystrokeTyper::keymapSettleSeconds);
    VirtualClock::settle();
    ASSERT_TRUE(outcome->ended);
    EXPECT_TRUE(outcome->failedWith<KeystrokeTyper::Untypeable>());
    // Nothing after it is typed, the run ends and the held key is down again.
    EXPECT_FALSE(keyboard->sent().contains(u"type b"_qs));
    EXPECT_FALSE(keyboard->sent().contains(u"press enter"_qs));
    EXPECT_EQ(keyboard->log.last(), u"end"_qs);
    EXPECT_EQ(keyboard->held, QList<int> {108});
}

TEST_F(KeystrokeTyperTest, PausesAfterEveryCharacterKeyAndChord)
{
    const KeystrokeTyper paced = typer(20);
    auto outcome = AsyncTesting::observe(
        paced.type({KeyAction::text(u"ab"_qs), KeyAction::key(SpecialKey::space),
                    KeyAction::pause(100), KeyAction::text(u"c"_qs)}));
    EXPECT_EQ(keyboard->sent(), QStringList {u"type a"_qs});
    clock->advance(0.02);
    EXPECT_EQ(keyboard->sent().size(), 2);
    clock->advance(0.02);
    EXPECT_EQ(keyboard->sent().size(), 3); // the space
    clock->advance(0.02 + 0.099);
    EXPECT_EQ(keyboard->sent().size(), 3); // still in the 100 ms pause
    clock->advance(0.001);
    EXPECT_EQ(keyboard->sent().last(), u"type c"_qs);
    EXPECT_FALSE(outcome->ended);
    clock->advance(0.02);
    EXPECT_TRUE(outcome->succeeded());
}

TEST_F(KeystrokeTyperTest, MissingKeysAreMappedAgainAfterASettlePause)
{
    keyboard->withoutKey = {U'б'};
    const KeystrokeTyper atOnce = typer();
    auto outcome = AsyncTesting::observe(atOnce.type({KeyAction::text(u"аб"_qs)}));
    clock->advance(KeystrokeTyper::keymapSettleSeconds);
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(keyboard->log,
              (QStringList {u"begin [аб]"_qs, u"type а"_qs, u"no key б"_qs, u"end"_qs,
                            u"begin [б]"_qs, u"type б"_qs, u"end"_qs}));
}

TEST_F(KeystrokeTyperTest, FocusWaitEndsWhenTheFocusMovesOrTheLimitPasses)
{
    focus = u"field-1"_qs;
    const KeystrokeTyper atOnce = typer();
    auto moved = AsyncTesting::observe(
        atOnce.type({KeyAction::key(SpecialKey::enter), KeyAction::awaitFocusChange(500),
                     KeyAction::text(u"x"_qs)}));
    focus = u"field-2"_qs; // read before Enter, so this counts as a move
    clock->advance(0.015);
    EXPECT_TRUE(moved->succeeded());
    EXPECT_EQ(keyboard->sent().last(), u"type x"_qs);

    auto stays = AsyncTesting::observe(
        atOnce.type({KeyAction::key(SpecialKey::enter), KeyAction::awaitFocusChange(500)}));
    clock->advance(0.49);
    EXPECT_FALSE(stays->ended);
    clock->advance(0.03);
    EXPECT_TRUE(stays->succeeded());

    auto none = AsyncTesting::observe(atOnce.type({KeyAction::awaitFocusChange(0)}));
    VirtualClock::settle();
    EXPECT_TRUE(none->succeeded());
}

TEST_F(KeystrokeTyperTest, FocusWaitFirstWaitsForAnyFocus)
{
    const KeystrokeTyper atOnce = typer();
    auto outcome = AsyncTesting::observe(atOnce.type({KeyAction::awaitFocusChange(1000)}));
    clock->advance(0.1);
    EXPECT_FALSE(outcome->ended); // still nothing focused
    focus = u"field"_qs;
    clock->advance(0.015);
    EXPECT_TRUE(outcome->succeeded());
}
