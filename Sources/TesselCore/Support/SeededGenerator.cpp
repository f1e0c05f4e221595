/*
 * Hashes the seed text into the state, then steps and mixes that state for each draw; a bounded
 * draw may use up several steps.
 */
#include "SeededGenerator.h"

namespace {

constexpr std::uint64_t fnvOffsetBasis = 0xCBF29CE484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001B3ULL;

} // namespace

SeededGenerator::SeededGenerator(const QString &seed)
{
    std::uint64_t h = fnvOffsetBasis;
    for (const char byte : seed.toUtf8()) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed,
        // changing the seed.
        h ^= std::uint8_t(byte);
        h *= fnvPrime;
    }
    state = h;
}

std::uint64_t SeededGenerator::next()
{
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t SeededGenerator::next(std::uint64_t bound)
{
    unsigned __int128 product = (unsigned __int128)next() * bound;
    if (std::uint64_t(product) < bound) {
        // For a bound of 3 this is 1, so only a low half of 0 is drawn again.
        const std::uint64_t threshold = (0 - bound) % bound; // (2^64 − bound) mod bound
        while (std::uint64_t(product) < threshold)
            product = (unsigned __int128)next() * bound;
    }
    return std::uint64_t(product >> 64);
}
