/*
 * Plays scripted audio out of one sample buffer: start refills it from the queue, hear extends it,
 * and the reading methods return copies. The recording flag gates hear and fail. The static
 * generators build input for that queue.
 */
#include "FakeRecorder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void FakeRecorder::start()
{
    ++starts;
    // A throw here leaves the flag and buffer unchanged and the queue unconsumed.
    if (startFailure)
        std::rethrow_exception(startFailure);
    recording = true;
    samples = recordings.isEmpty() ? std::vector<float> {} : recordings.takeFirst();
}

std::vector<float> FakeRecorder::stop()
{
    ++stops;
    recording = false;
    return samples;
}

std::vector<float> FakeRecorder::snapshot()
{
    ++snapshots;
    return samples;
}

std::vector<float> FakeRecorder::samplesSince(size_t index)
{
    ++snapshots;
    // An index at or past the end gives an empty result, not an inverted range.
    if (index >= samples.size())
        return {};
    return std::vector<float>(samples.begin() + qsizetype(index), samples.end());
}

void FakeRecorder::fail(const QString &reason)
{
    if (!recording)
        return;
    // Cleared before the callback, so a nested fail returns at once.
    recording = false;
    if (onFailure)
        onFailure(reason);
}

void FakeRecorder::hear(const std::vector<float> &more)
{
    if (!recording)
        return;
    samples.insert(samples.end(), more.begin(), more.end());
    // Measures the new chunk only: {-0.5, 0.2} reports 0.5.
    float peak = 0;
    for (const float s : more)
        peak = std::max(peak, std::abs(s));
    if (onLevel)
        onLevel(std::min(peak, 1.0f));
}

std::vector<float> FakeRecorder::silence(double seconds)
{
    return std::vector<float>(size_t(std::max(0.0, seconds) * sampleRate), 0.0f);
}

std::vector<float> FakeRecorder::tone(double seconds, float amplitude)
{
    std::vector<float> out = silence(seconds);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / sampleRate));
    return out;
}

std::vector<float> FakeRecorder::speechLike(double seconds, float amplitude)
{
    std::vector<float> out = tone(seconds, amplitude);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / sampleRate;
        // The factor is 0 at t = 0, 1 at 0.125 s and 0 again at 0.25 s.
        out[i] *= float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4.0 * t));
    }
    return out;
}
