/*
 * Checks the hotkey choices: their order, stored and shown texts, JSON form, use in a set, and X11
 * keysyms. A table in the expected order drives the first test in both directions, from key to
 * text and back; the next one feeds in texts that must not match. The keysym test also looks up
 * the twin on the left side of the keyboard, where there is one.
 */
#include "HotkeyKey.h"
#include "Support/Json.h"

#include <QSet>
#include <X11/keysym.h>
#include <gtest/gtest.h>

TEST(HotkeyKey, StoredTextsNamesAndOrder)
{
    struct Row
    {
        HotkeyKey key;
        const char *raw;
        const char *display;
        const char *plain;
    };
    const Row rows[] = {
        {HotkeyKey::rightOption, "rightOption", "Right Alt", "Alt"},
        {HotkeyKey::rightCommand, "rightCommand", "Right Super", "Super"},
        {HotkeyKey::rightControl, "rightControl", "Right Control", "Control"},
        {HotkeyKey::rightShift, "rightShift", "Right Shift", "Shift"},
        {HotkeyKey::function, "function", "Fn", "Fn"},
    };
    const auto all = allCases<HotkeyKey>();
    // Must stop the test on a mismatch, as the loop below uses one index for both lists.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(all[i], row.key);
        EXPECT_EQ(rawValue(row.key), QLatin1String(row.raw));
        EXPECT_EQ(fromRaw<HotkeyKey>(QLatin1String(row.raw)), row.key);
        EXPECT_EQ(displayName(row.key), QString::fromUtf8(row.display));
        EXPECT_EQ(plainName(row.key), QString::fromUtf8(row.plain));
        EXPECT_EQ(Json(row.key), Json(row.raw));
        EXPECT_EQ(Json(row.raw).get<HotkeyKey>(), row.key);
    }
}

TEST(HotkeyKey, TextsThatNameNoKeyAreRejected)
{
    // Matching is exact, so a change of case, the shown name Fn in lower case and the empty text
    // all name no key.
    for (const char *raw : {"RightOption", "rightoption", "Function", "fn", ""}) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(fromRaw<HotkeyKey>(QLatin1String(raw)));
        EXPECT_THROW(Json(raw).get<HotkeyKey>(), DecodingError);
    }
    EXPECT_THROW(Json(3).get<HotkeyKey>(), DecodingError);
}

TEST(HotkeyKey, KeysAQSet)
{
    QSet<HotkeyKey> keys;
    for (const HotkeyKey key : allCases<HotkeyKey>())
        keys.insert(key);
    // Already in the set from the loop, so the size stays at five only if equal keys count as one.
    keys.insert(HotkeyKey::function);
    EXPECT_EQ(keys.size(), 5);
    EXPECT_TRUE(keys.contains(HotkeyKey::rightShift));
}

TEST(HotkeyKey, X11KeysymsOfTheKeysAndTheirLeftTwins)
{
    using Keysyms = QList<quint32>;
    // Right Alt has two keysyms because layouts with AltGr report that key as ISO_Level3_Shift
    // instead of Alt_R.
    EXPECT_EQ(keysyms(HotkeyKey::rightOption), (Keysyms {XK_Alt_R, XK_ISO_Level3_Shift}));
    EXPECT_EQ(keysyms(HotkeyKey::rightCommand), (Keysyms {XK_Super_R}));
    EXPECT_EQ(keysyms(HotkeyKey::rightControl), (Keysyms {XK_Control_R}));
    EXPECT_EQ(keysyms(HotkeyKey::rightShift), (Keysyms {XK_Shift_R}));
    // XF86keysym.h spells it _EVDEVK(0x1D0) and undefines that macro at its end.
    EXPECT_EQ(keysyms(HotkeyKey::function), (Keysyms {0x10081000 + 0x1D0}));

    EXPECT_EQ(leftTwinKeysyms(HotkeyKey::rightOption), (Keysyms {XK_Alt_L}));
    EXPECT_EQ(leftTwinKeysyms(HotkeyKey::rightCommand), (Keysyms {XK_Super_L}));
    EXPECT_EQ(leftTwinKeysyms(HotkeyKey::rightControl), (Keysyms {XK_Control_L}));
    EXPECT_EQ(leftTwinKeysyms(HotkeyKey::rightShift), (Keysyms {XK_Shift_L}));
    // Fn has no counterpart on the left, so callers must cope with an empty list.
    EXPECT_TRUE(leftTwinKeysyms(HotkeyKey::function).isEmpty());
}
