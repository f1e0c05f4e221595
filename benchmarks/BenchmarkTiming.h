#pragma once

// Timing helpers shared by the benchmarks: each benchmark is its own executable.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

using SteadyClock = std::chrono::steady_clock;

inline double millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// The median wall time of `runs` calls of `work`, in milliseconds.
inline double medianMilliseconds(const std::function<void()> &work, int runs = 200)
{
    std::vector<double> times;
    times.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const auto start = SteadyClock::now();
        work();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Seconds on the steady clock, for timing longer stages.
inline double secondsNow()
{
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

// Sixteen kHz audio that looks like speech to a recogniser's front end: a voiced tone with a
// syllable rhythm and a little high-frequency energy.
inline std::vector<float> speechLikeAudio(double seconds)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        samples[i]
            = float(0.2 * std::sin(2 * M_PI * 180 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t))
                    + 0.05 * std::sin(2 * M_PI * 1200 * t));
    }
    return samples;
}
