#pragma once

// Helpers for tests against the headless desktop's sound server: its command-line client, tones
// fed to the virtual microphone, and measures of what was recorded.

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace PulseTesting {

// Runs pactl (bounded in time); the trimmed output, or none when it failed.
std::optional<QString> pactl(const QStringList &arguments);

// A cosine of `count` samples at 16 kHz, amplitude as a fraction of full scale.
std::vector<int16_t> tone(double frequency, double amplitude, size_t count);

// Plays 16 kHz mono samples into a sink and returns once they have been played.
bool playInto(const QString &sink, const std::vector<int16_t> &samples);

// Writes 16 kHz mono samples to the desktop's pipe source.
bool writeToPipeSource(const std::vector<int16_t> &samples);

// Processes events until `done` holds; false when the limit passed first.
bool waitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

double rms(const float *samples, size_t count);
// The frequency of a steady tone at 16 kHz from its zero crossings.
double frequency(const float *samples, size_t count);

} // namespace PulseTesting
