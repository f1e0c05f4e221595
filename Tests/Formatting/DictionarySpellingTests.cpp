/*
 * Checks the correction of dictated words towards a user's dictionary entries, and the lookup of a
 * snippet by its spoken cue. Spelling is tested as a whole first and then through its parts:
 * reducing to letters, finding word ranges and measuring edit distance. Snippet matching compares
 * phrase and cue as normalized words, so case and punctuation do not count.
 */
#include "Formatting/DictionarySpelling.h"
#include "Formatting/SnippetMatching.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// A near miss must share the entry's first letter, and extra letters at its end protect it.
// Entries work on each other's output: "marta okafur" first becomes "Marta Okafor" through the
// longer entry, then the shorter "Okafur" changes the surname again.
TEST(DictionarySpelling, SnapsNearMissesAndLeavesTheRest)
{
    const struct
    {
        const char *text;
        QStringList entries;
        const char *expected;
    } cases[] = {
        {"met okafur today", {"Okafor"}, "met Okafor today"},
        {"met okafor today", {"Okafor"}, "met Okafor today"}, // letter case only
        {"met Okafor today", {"Okafor"}, "met Okafor today"},
        {"the okafors", {"Okafor"}, "the okafors"}, // entry plus a short ending
        {"okafore", {"Okafor"}, "okafore"},
        {"Okafor's idea", {"Okafor"}, "Okafor's idea"},
        {"oka for", {"Okafor"}, "oka for"}, // one-word entries never absorb two words
        {"bishop", {"Bishopp"}, "bishop"}, // an ordinary word
        {"katrin oka for", {"Katrin Okafor"}, "Katrin Okafor"},
        {"we met katrin okafur.", {"Katrin Okafor"}, "we met Katrin Okafor."},
        {"Katrin-Okafor", {"Katrin Okafor"}, "Katrin Okafor"},
        {"catrin okafor", {"Katrin Okafor"}, "catrin okafor"}, // first letter differs
        {"katrin, okafor", {"Katrin Okafor"}, "katrin, okafor"},
        {"katrin\nokafor", {"Katrin Okafor"}, "katrin\nokafor"},
        {"okafur and okafor", {"Okafor"}, "Okafor and Okafor"},
        {"hi anna and zoe", {"Anna", "Zoë", "  \t"}, "hi anna and zoe"},
        {"okafur", {}, "okafur"},
        {"", {"Okafor"}, ""},
        {"met okafur", {"  Okafor\t"}, "met Okafor"}, // entries are trimmed
        // Longest first; the shorter entry then sees the corrected text.
        {"marta okafur", {"Okafur", "Marta Okafor"}, "Marta Okafur"},
        // Entries of equal length keep their order: the later one sees the earlier one's work.
        {"okafar", {"Okafur", "Okafor"}, "Okafor"},
        {"okafar", {"Okafor", "Okafur"}, "Okafur"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DictionarySpelling::apply(S(c.text), c.entries), S(c.expected))
            << c.text << " / " << c.entries.join(u'|').toStdString();
}

TEST(DictionarySpelling, Steps)
{
    EXPECT_EQ(DictionarySpelling::letters(S("Mary-Jane O'Neil")), S("maryjaneoneil"));
    const QString text = S("It's Mary-Jane, ok?");
    QStringList words;
    for (const auto &r : DictionarySpelling::wordRanges(text))
        words.append(text.mid(r.start, r.end - r.start));
    EXPECT_EQ(words, (QStringList {"It's", "Mary-Jane", "ok"}));
    EXPECT_EQ(DictionarySpelling::distance(S("kitten"), S("sitting")), 3);
    EXPECT_EQ(DictionarySpelling::distance(S(""), S("abc")), 3);
    // Both spellings of é count as the same character, so distance must not compare UTF-16 units;
    // the flag below has four of them but costs one edit.
    EXPECT_EQ(DictionarySpelling::distance(S("caf\u00E9"), S("cafe\u0301")), 0);
    EXPECT_EQ(DictionarySpelling::distance(S("🇫🇷x"), S("x")), 1); // a flag is one character
}

TEST(SnippetMatching, MatchesNormalisedCues)
{
    const Snippet address {QUuid::createUuid(), S("My address"), S("1 Main Street")};
    const Snippet sameCue {QUuid::createUuid(), S("my address!"), S("2 Side Road")};
    const Snippet empty {QUuid::createUuid(), S("sign off"), S("")};
    // Order matters: address and sameCue reduce to the same words, and the earlier one wins. The
    // snippet without text comes first, and "Sign-off" reduces to its cue but still finds nothing.
    const QList<Snippet> snippets {empty, address, sameCue};
    const struct
    {
        const char *phrase;
        std::optional<Snippet> expected;
    } cases[] = {
        {"My address.", address}, {"my, address", address}, {"my home address", std::nullopt},
        {"?!", std::nullopt},     {"", std::nullopt},       {"Sign-off", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SnippetMatching::matching(S(c.phrase), snippets), c.expected) << c.phrase;
    EXPECT_EQ(SnippetMatching::words(S("Sign-off, please!")), S("sign off please"));
    EXPECT_EQ(SnippetMatching::words(S("  Ünïcode 42x  ")), S("ünïcode 42x"));
}

} // namespace
