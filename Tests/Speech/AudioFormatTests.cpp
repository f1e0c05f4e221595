/*
 * Checks how audio samples are measured and judged: their duration, the energy of each 20 ms
 * frame, whether they contain speech, and whether the sound is silent, steady or varying. Helpers
 * build the input from constant frames, tones, seeded noise or a sentence spoken by espeak-ng.
 * Tables of cases put each signal through both judgements, containsSpeech and presence, because
 * the two can differ for the same samples. The synthesised voice needs espeak-ng installed.
 */
#include "Speech/AudioFormat.h"
#include "Support/OutsidePrograms.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

// Frames whose samples all hold the given level: the frame's energy is that level.
std::vector<float> frames(std::initializer_list<std::pair<int, float>> runs)
{
    // A frame is 320 samples, 20 ms at 16 kHz, so a run of 50 frames lasts one second.
    std::vector<float> samples;
    for (const auto &[count, level] : runs)
        samples.insert(samples.end(), std::size_t(count) * 320, level);
    return samples;
}

std::vector<float> tone(double seconds, double hertz, float amplitude)
{
    // The product is cut down to whole samples: 0.12 s gives 1,920.
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * M_PI * hertz * double(i) / 16000));
    return samples;
}

std::vector<float> noise(double seconds, float amplitude, unsigned seed = 7)
{
    // The fixed seed repeats the same samples on every run, so a verdict does not change from one
    // run to the next.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (float &sample : samples)
        sample = uniform(random);
    return samples;
}

// A spoken sentence from espeak-ng, at 16 kHz.
std::vector<float> voice(const QString &sentence)
{
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(OutsidePrograms::installed(QStringLiteral("espeak-ng")));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), sentence});
    EXPECT_TRUE(espeak.waitForFinished(20000)) << "espeak-ng did not run";
    const QByteArray wav = espeak.readAllStandardOutput();
    EXPECT_GT(wav.size(), 44);
    // A plain WAV header takes 44 bytes, so only longer output can hold samples. Leaving here also
    // keeps the header reads below inside the buffer.
    if (wav.size() <= 44)
        return {};
    // A WAV header stores the sample rate as a 32-bit little-endian number at byte 24.
    const int rate = qFromLittleEndian<qint32>(wav.constData() + 24);
    // The search starts behind the 12 bytes of the RIFF header. The 8 bytes skipped afterwards are
    // the chunk's name and size; the size is not used, samples are read to the end of the output.
    qsizetype data = wav.indexOf("data", 12);
    EXPECT_GE(data, 0);
    data += 8;
    std::vector<float> source;
    // The bound at + 1 drops an odd last byte, and dividing by 32768 maps 16-bit values to the
    // range from -1 to just below 1.
    for (qsizetype at = data; at + 1 < wav.size(); at += 2)
        source.push_back(qFromLittleEndian<qint16>(wav.constData() + at) / 32768.0f);
    // Linear resampling is plenty for loudness.
    std::vector<float> samples(std::size_t(double(source.size()) * 16000 / rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Output sample i lies at i * rate / 16000 in the source. From 22,050 Hz, sample 1 falls
        // at about 1.378 and so mixes 0.622 of source[1] with 0.378 of source[2].
        const double position = double(i) * rate / 16000;
        const auto left = std::size_t(position);
        // The last source sample has no right neighbour, so it stands in for its own.
        const auto right = std::min(left + 1, source.size() - 1);
        const float weight = float(position - double(left));
        samples[i] = source[left] * (1 - weight) + source[right] * weight;
    }
    return samples;
}

// One signal with both expected verdicts; the name is printed when a check on it fails.
struct Case
{
    const char *name;
    std::vector<float> samples;
    bool containsSpeech;
    SpeechPresence presence;
};

} // namespace

TEST(AudioFormat, Constants)
{
    EXPECT_EQ(AudioFormat::sampleRate, 16000);
    EXPECT_EQ(AudioFormat::minimumDuration, 0.3);
    // 4,800 / 16,000 is exactly the minimum duration, so equality is tested without a tolerance.
    EXPECT_EQ(AudioFormat::duration(std::vector<float>(4800)), 0.3);
    EXPECT_EQ(AudioFormat::duration({}), 0);
}

TEST(AudioFormat, FrameEnergiesIgnoreAPartialFrameAndStartAtFrom)
{
    std::vector<float> samples = frames({{1, 0.5f}, {1, 0.25f}});
    // Counted as a frame, these 319 samples at full level would show up as a third energy.
    samples.resize(samples.size() + 319, 1.0f);
    EXPECT_EQ(AudioFormat::frameEnergies(samples, 0, samples.size()),
              (std::vector<float> {0.5f, 0.25f}));
    EXPECT_EQ(AudioFormat::frameEnergies(samples, 320, samples.size()),
              (std::vector<float> {0.25f}));
    EXPECT_TRUE(AudioFormat::frameEnergies(samples, 0, 319).empty());
    // A frame of ±0.5 has the energy 0.5 however its signs fall.
    std::vector<float> alternating(320);
    for (std::size_t i = 0; i < 320; ++i)
        alternating[i] = i % 2 ? 0.5f : -0.5f;
    EXPECT_EQ(AudioFormat::frameEnergies(alternating, 0, 320), (std::vector<float> {0.5f}));
}

// Levels that are powers of two make the energies and thresholds exact, so the bounds are
// tested exactly: 2^-8 as floor gives the threshold 2^-7.
TEST(AudioFormat, LoudnessBounds)
{
    const float floor = 1.0f / 256;
    // Speech needs six loud frames, 120 ms: five are too few. A frame is loud only above the
    // threshold, so frames at 2 * floor, which equal it, do not count, while those at 4 * floor
    // do. 3 / 1024 is about 0.00293, just under the 0.003 limit for silence.
    const Case cases[] = {
        {"319 loud samples", std::vector<float>(319, 0.9f), false, SpeechPresence::silent},
        {"one frame", frames({{1, 0.5f}}), false, SpeechPresence::steady},
        {"digital silence", frames({{50, 0}}), false, SpeechPresence::silent},
        {"loudest frame below 0.003", frames({{40, 0}, {20, 3.0f / 1024}}), false,
         SpeechPresence::silent},
        {"steady 0.01 for two seconds", frames({{100, 0.01f}}), false, SpeechPresence::steady},
        {"quiet room then 200 ms of speech", frames({{50, 0.001f}, {10, 0.05f}}), true,
         SpeechPresence::varying},
        {"quiet room then 100 ms of speech", frames({{50, 0.001f}, {5, 0.05f}}), false,
         SpeechPresence::steady},
        {"exactly six loud frames", frames({{50, 0.001f}, {6, 0.05f}}), true,
         SpeechPresence::varying},
        {"loud frames exactly at the threshold", frames({{50, floor}, {10, 2 * floor}}), false,
         SpeechPresence::steady},
        {"loud frames just above the threshold", frames({{50, floor}, {10, 4 * floor}}), true,
         SpeechPresence::varying},
        {"floor raised to 0.0001", frames({{50, 0}, {10, 0.004f}}), true, SpeechPresence::varying},
        // Six peaks over a loud steady background: speech by count, steady by its shape.
        {"few peaks over a loud background", frames({{94, 0.1f}, {6, 0.5f}}), true,
         SpeechPresence::steady},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioFormat::containsSpeech(c.samples), c.containsSpeech);
        EXPECT_EQ(AudioFormat::presence(c.samples), c.presence);
    }
}

TEST(AudioFormat, GeneratedSignals)
{
    std::vector<float> syllables = noise(2.0, 0.002f);
    // Eight 120 ms bursts of a tone, 80 ms apart, over the room noise.
    for (int burst = 0; burst < 8; ++burst) {
        const std::vector<float> sound = tone(0.12, 220, 0.2f);
        // A burst starts every 3,200 samples: 1,920 of tone, then 1,280 of noise alone. The last
        // one ends at 7 * 3200 + 1600 + 1920 = 25,920, inside the 32,000 samples of noise.
        const std::size_t at = std::size_t(burst) * 3200 + 1600;
        for (std::size_t i = 0; i < sound.size(); ++i)
            syllables[at + i] += sound[i];
    }
    // The noise amplitude is a peak, not an energy: samples spread evenly within ±0.004 average
    // well below that, which puts the hiss under 0.003.
    const Case cases[] = {
        {"a steady tone", tone(1.0, 440, 0.3f), false, SpeechPresence::steady},
        {"a fan", noise(2.0, 0.05f), false, SpeechPresence::steady},
        {"faint hiss under 0.003", noise(2.0, 0.004f), false, SpeechPresence::silent},
        {"tone bursts over room noise", syllables, true, SpeechPresence::varying},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioFormat::containsSpeech(c.samples), c.containsSpeech);
        EXPECT_EQ(AudioFormat::presence(c.samples), c.presence);
    }
}

TEST(AudioFormat, SynthesisedVoice)
{
    std::vector<float> spoken = voice(QStringLiteral("x squared plus two x, all over three"));
    ASSERT_GT(AudioFormat::duration(spoken), 1.0);
    EXPECT_TRUE(AudioFormat::containsSpeech(spoken));
    EXPECT_EQ(AudioFormat::presence(spoken), SpeechPresence::varying);

    // Speech after a second of room noise still stands out.
    std::vector<float> late = noise(1.0, 0.001f);
    // The voice is copied at full level here, before the loop below scales it down in place.
    late.insert(late.end(), spoken.begin(), spoken.end());
    EXPECT_EQ(AudioFormat::presence(late), SpeechPresence::varying);

    // Far too quiet to be heard at all.
    for (float &sample : spoken)
        sample *= 0.0005f;
    // The samples lay within ±1, so after scaling none exceeds 0.0005 and every frame stays below
    // 0.003.
    EXPECT_FALSE(AudioFormat::containsSpeech(spoken));
    EXPECT_EQ(AudioFormat::presence(spoken), SpeechPresence::silent);
}
