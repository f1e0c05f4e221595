/*
 * Counts inputs in two process-wide atomics and prints them at exit; the first call to input()
 * registers that report, so a process that makes none prints nothing.
 */
#include "FuzzCount.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<std::size_t> inputCount {0};
std::atomic<std::size_t> acceptedCount {0};
const char *targetName = "fuzz target";

void report()
{
    std::fprintf(stderr, "%s: accepted %zu of %zu inputs\n", targetName, acceptedCount.load(),
                 inputCount.load());
}

} // namespace

namespace FuzzCount {

void input(const char *name, bool accepted)
{
    // libFuzzer ends the process with exit(): the count is printed then.
    static const bool registered = [name] {
        // The first caller's name labels the counts of all later calls.
        targetName = name;
        return std::atexit(report) == 0;
    }();
    (void)registered;
    ++inputCount;
    if (accepted)
        ++acceptedCount;
}

std::size_t inputs()
{
    return inputCount;
}

std::size_t accepted()
{
    return acceptedCount;
}

} // namespace FuzzCount
