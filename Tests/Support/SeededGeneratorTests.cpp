/*
 * Checks SeededGenerator against fixed numbers at each stage: the seed string hashed into the
 * state, the raw 64-bit draws, the draws below a bound, and the shuffle built on them. A change to
 * any stage alters the orders that existing seeds produce, which these literals would reveal.
 */
#include "Support/SeededGenerator.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

// Reference values: the published FNV-1a and SplitMix64 vectors, and an independent
// arbitrary-precision implementation of the draw and the shuffle.
TEST(SeededGenerator, SeedsWithFnv1aOfTheUtf8Bytes)
{
    // With no bytes to hash, the state stays at the FNV-1a offset basis.
    EXPECT_EQ(SeededGenerator(u""_qs).state, 0xCBF29CE484222325ULL);
    EXPECT_EQ(SeededGenerator(u"a"_qs).state, 0xAF63DC4C8601EC8CULL);
    EXPECT_EQ(SeededGenerator(u"foobar"_qs).state, 0x85944171F73967E8ULL);
    // Here the hash takes in two bytes, C3 and A9, for a single character.
    EXPECT_EQ(SeededGenerator(u"é"_qs).state, 0x0AC21707B7181E01ULL);
}

TEST(SeededGenerator, FollowsSplitMix64)
{
    SeededGenerator zero(u""_qs);
    // The constructor sets the state from a string's hash, so it is overwritten to start the
    // sequence from zero.
    zero.state = 0;
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(zero.next(), 0x06C45D188009454FULL);

    SeededGenerator seeded(u"speaker-1a2b3c4d"_qs);
    EXPECT_EQ(seeded.state, 0xB6436D9874329F75ULL);
    EXPECT_EQ(seeded.next(), 0x67E299329D4657D6ULL);
    EXPECT_EQ(seeded.next(), 0x8A35F2C5D84F9072ULL);
}

TEST(SeededGenerator, BoundedDrawRejectsTheBiasedRange)
{
    // With a bound just over 2^63 about half of all draws are rejected.
    SeededGenerator generator(u"x"_qs);
    const std::uint64_t bound = (std::uint64_t(1) << 63) + 1;
    // These are the accepted values in order; a generator that reduced a draw instead of
    // discarding it would fall out of step with them.
    const std::vector<std::uint64_t> expected {1855818863397772487ULL, 7457343132144289954ULL,
                                               5933613218097913157ULL, 7637961096857271459ULL,
                                               7321789161468249373ULL, 6718578752187306333ULL};
    for (const std::uint64_t value : expected)
        EXPECT_EQ(generator.next(bound), value);
}

TEST(SeededGenerator, ShufflesTheSameWayForTheSameSeed)
{
    struct Case
    {
        QString seed;
        QList<int> order;
    };
    for (const Case &c : {Case {u"speaker-1a2b3c4d"_qs, {4, 5, 8, 7, 9, 1, 6, 0, 2, 3}},
                          Case {u"speaker-00000000"_qs, {0, 1, 7, 6, 3, 5, 4, 9, 8, 2}},
                          Case {u""_qs, {7, 1, 4, 2, 6, 9, 0, 8, 3, 5}}}) {
        // The list starts as its own indices, so each expected order reads as the old position of
        // every element: the first seed brings element 4 to the front.
        QList<int> list {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        SeededGenerator generator(c.seed);
        shuffle(list, generator);
        EXPECT_EQ(list, c.order) << c.seed.toStdString();
    }
    // Lists of zero and one element have nothing to swap, so shuffling them must leave the
    // generator where it was.
    QList<int> empty, one {42};
    SeededGenerator generator(u"s"_qs);
    shuffle(empty, generator);
    shuffle(one, generator);
    EXPECT_EQ(one, QList<int> {42});
    EXPECT_EQ(generator.state, SeededGenerator(u"s"_qs).state); // nothing drawn
}

} // namespace
