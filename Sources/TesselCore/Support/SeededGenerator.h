#pragma once

#include <QString>
#include <cstdint>
#include <utility>

// A repeatable generator of 64-bit values (SplitMix64) whose whole state is one integer, seeded
// from a text with the 64-bit FNV-1a hash of its UTF-8 bytes. The same seed gives the same
// values on every machine and in every release, so orders built on it stay put.
struct SeededGenerator
{
    std::uint64_t state = 0;

    explicit SeededGenerator(const QString &seed);

    std::uint64_t next();
    // A uniform number in 0 ..< bound (bound > 0), by the multiply-and-reject method: the high
    // half of next() × bound, drawing again while the low half falls in the biased range.
    std::uint64_t next(std::uint64_t bound);
};

// Fisher–Yates from the front: element i trades places with one drawn from i ..< n.
template<typename List> void shuffle(List &list, SeededGenerator &generator)
{
    const std::uint64_t n = std::uint64_t(list.size());
    for (std::uint64_t i = 0; n - i > 1; ++i) {
        const std::uint64_t r = generator.next(n - i);
        if (r != 0)
            std::swap(list[i], list[i + r]);
    }
}
