/*
 * Checks how spoken gold items become a set of audio clips. The tests cover the text rule for what
 * can be read aloud, the choice of items per category, the two clips made for each chosen item,
 * and the decoding of a clip line. The item helper builds gold items with a fixed mode and gold
 * text, so a test varies just the id, category and spoken text.
 */
#include "Eval/AudioSubset.h"

#include <gtest/gtest.h>

namespace {

GoldItem item(QString id, QString category, QString spoken)
{
    return GoldItem {std::move(id),     std::move(category), DictationMode::dictate,
                     std::move(spoken), QStringLiteral("g"), {}};
}

TEST(AudioSubset, SpeakableMeansLettersSpacesAndStraightApostrophes)
{
    const std::vector<std::pair<QString, bool>> cases {
        {"", true},
        {"don't stop", true},
        {QStringLiteral("caf\u00e9 cafe\u0301 \u03b1\u03b2"), true},
        {"x squared", true},
        {"two 2", false},
        {"a, b", false},
        {"x-ray", false},
        {"why?", false},
        {"tab\there", false},
        {"line\nbreak", false},
        {QStringLiteral("don\u2019t"), false},
        {QStringLiteral("a \u0301b"), false}, // a space carrying a combining mark
    };
    for (const auto &[text, speakable] : cases)
        EXPECT_EQ(AudioSubset::isSpeakable(text), speakable) << text.toStdString();
}

TEST(AudioSubset, SelectsTheFirstFiveSpeakableItemsPerCategoryInCategoryOrder)
{
    QList<GoldItem> items;
    items.append(item("c1", "calculus", "d x"));
    // Item a2 contains a comma and is not speakable, so it takes no place among the five: a1, a3,
    // a4, a5 and a6 are chosen and a7 comes too late.
    for (int i = 1; i <= 7; ++i)
        items.append(item(QStringLiteral("a%1").arg(i), "algebra",
                          i == 2 ? QStringLiteral("x, y") : QStringLiteral("x")));
    // Category names are matched with their case, so "Algebra" belongs to no known category and u1
    // is dropped.
    items.append(item("u1", "Algebra", "x"));
    items.append(item("c2", "calculus", "it's fine"));
    items.append(item("c3", "calculus", QStringLiteral("it\u2019s not")));
    // Empty spoken text counts as speakable, so p1 is selected.
    items.append(item("p1", GoldItem::plainProseCategory, ""));

    QStringList ids;
    for (const GoldItem &picked : AudioSubset::select(items))
        ids.append(picked.id);
    EXPECT_EQ(ids, (QStringList {"a1", "a3", "a4", "a5", "a6", "c1", "c2", "p1"}));
    EXPECT_TRUE(AudioSubset::select({}).isEmpty());
}

TEST(AudioSubset, NamesTwoClipsPerItem)
{
    const auto clips = AudioSubset::clips({item("calc-07", "calculus", "d x")});
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips[0],
              (AudioSubset::Clip {"calc-07__allisonenhanced", "calc-07", "Allison (Enhanced)",
                                  "eval/audio/calc-07__allisonenhanced.wav", "d x"}));
    EXPECT_EQ(clips[1],
              (AudioSubset::Clip {"calc-07__daniel", "calc-07", "Daniel",
                                  "eval/audio/calc-07__daniel.wav", "d x"}));
    EXPECT_TRUE(AudioSubset::clips({}).isEmpty());
}

TEST(AudioSubset, ClipLinesNeedAllFiveKeys)
{
    const Json full
        = Json::parse(R"({"clipId":"a","itemId":"b","voice":"c","file":"d","text":"e","extra":1})");
    EXPECT_EQ(full.get<AudioSubset::Clip>().text, QStringLiteral("e"));
    // Unknown keys such as "extra" are ignored, but a missing one makes decoding throw.
    Json missing = full;
    missing.erase("text");
    EXPECT_THROW(missing.get<AudioSubset::Clip>(), DecodingError);
}

} // namespace
