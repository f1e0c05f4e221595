/*
 * Pins the five hotkeys to their stored texts, their two kinds of name and their order, and checks
 * that the enumeration converts to and from JSON as a plain string. Unknown texts give an empty
 * result from `fromRaw` but an exception when read from JSON.
 */
#include "App/HotkeyKey.h"
#include "Support/Json.h"

#include <QSet>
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
    // Rows stand in the order `allCases` must return, since the loop pairs the two by index.
    const Row rows[] = {
        {HotkeyKey::rightOption, "rightOption", "Right Alt", "Alt"},
        {HotkeyKey::rightCommand, "rightCommand", "Right Super", "Super"},
        {HotkeyKey::rightControl, "rightControl", "Right Control", "Control"},
        {HotkeyKey::rightShift, "rightShift", "Right Shift", "Shift"},
        {HotkeyKey::function, "function", "Fn", "Fn"},
    };
    const auto all = allCases<HotkeyKey>();
    // Must be an ASSERT: with more cases than rows the loop would read past the end of `rows`.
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
    // Matching is exact, so other capitals, the displayed "Fn" in lower case and an empty text all
    // fail.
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
    // A repeated insert must leave the size at 5, which needs hash and equality to agree.
    keys.insert(HotkeyKey::function);
    EXPECT_EQ(keys.size(), 5);
    EXPECT_TRUE(keys.contains(HotkeyKey::rightShift));
}
