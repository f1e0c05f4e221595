/*
 * Checks the fake hotkey provider: start() remembers the latest map, and send() delivers to the
 * receiver set at that moment.
 */
#include "Support/FakeHotkeyProvider.h"

#include <gtest/gtest.h>

TEST(FakeHotkeyProvider, ListensForTheLastMapAndDeliversToTheCurrentReceiver)
{
    FakeHotkeyProvider provider;
    const HotkeyMap first {{HotkeyKey::rightOption, DictationMode::autoDetect}};
    const HotkeyMap second {{HotkeyKey::rightShift, DictationMode::equation}};
    EXPECT_TRUE(provider.start(first));
    EXPECT_TRUE(provider.start(second));
    EXPECT_EQ(provider.keys, second);

    // A refused start clears the earlier map but is still recorded: two accepted and one refused
    // make 3.
    provider.startSucceeds = false;
    EXPECT_FALSE(provider.start(first));
    EXPECT_FALSE(provider.keys);
    EXPECT_EQ(provider.starts.size(), 3);

    QStringList seen;
    provider.send(HotkeyEvent::escape()); // no receiver yet
    provider.onEvent = [&](const HotkeyEvent &event) { seen.append(describe(event)); };
    provider.send(HotkeyEvent::pressed(DictationMode::equation));
    // The star marks events that reach the replacement receiver.
    provider.onEvent = [&](const HotkeyEvent &event) { seen.append(u'*' + describe(event)); };
    provider.send(HotkeyEvent::confirm());
    EXPECT_EQ(seen,
              (QStringList {QStringLiteral("pressed(equation)"), QStringLiteral("*confirm")}));
}
