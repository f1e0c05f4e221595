// The stored form of the sign-outs kept to send again.

#include "Store/PendingSignOuts.h"

#include <gtest/gtest.h>

namespace {

using Entry = PendingSignOuts::Entry;

TEST(PendingSignOuts, TheStoredFormReadsBackNewestFirstAndDropsWhatIsNoEntry)
{
    // Given oldest first (100, then 200.5), so the expected result is the reverse. The é and the
    // half second must survive the round trip too.
    const std::vector<Entry> kept {
        {QStringLiteral("http://127.0.0.1:8787"), QStringLiteral("pst_a"), 100},
        {QStringLiteral("https://parlo.example/api"), QStringLiteral("pst_é"), 200.5}};
    EXPECT_EQ(PendingSignOuts::read(PendingSignOuts::written(kept)),
              (std::vector<Entry> {kept[1], kept[0]}));

    const struct
    {
        const char *name;
        const char *text;
        size_t read;
    } rows[] = {
        {"not JSON", "pst_a", 0},
        {"not a list", R"({"server":"s","token":"t","since":1})", 0},
        {"a token of another type", R"([{"server":"s","token":7,"since":1}])", 0},
        {"no time", R"([{"server":"s","token":"t"}])", 0},
        {"an empty token", R"([{"server":"s","token":"","since":1}])", 0},
        {"one good among bad ones", R"([1,{"server":"s","token":"t","since":1},"x"])", 1},
    };
    // Only the last row yields an entry: the bare 1 and "x" around the good object are skipped
    // without costing it.
    for (const auto &row : rows)
        EXPECT_EQ(PendingSignOuts::read(QString::fromUtf8(row.text)).size(), row.read) << row.name;

    // One character past the limit is enough for the round trip to lose the entry.
    const QString huge = QStringLiteral("x").repeated(PendingSignOuts::maximumTokenLength + 1);
    EXPECT_TRUE(PendingSignOuts::read(PendingSignOuts::written({{"s", huge, 1}})).empty());
}

TEST(PendingSignOuts, OnlyTheNewestAreKept)
{
    std::vector<Entry> many;
    // Times run from 0 to 39, so token pst_39 is the newest.
    for (int i = 0; i < 40; ++i)
        many.push_back({QStringLiteral("s"), QStringLiteral("pst_%1").arg(i), double(i)});
    const std::vector<Entry> read = PendingSignOuts::read(PendingSignOuts::written(many));
    // Fatal on a mismatch, because front() and back() on an empty vector are undefined. Tokens 39
    // down to 24 make 16 entries.
    ASSERT_EQ(read.size(), PendingSignOuts::maximumEntries);
    EXPECT_EQ(read.front().token, QStringLiteral("pst_39"));
    EXPECT_EQ(read.back().token, QStringLiteral("pst_24"));
}

} // namespace
