// Audio files for the self test: decoded, channels summed, resampled to 16 kHz.
#include "Speech/AudioFileLoader.h"

#include "Speech/TranscriberError.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// A 16-bit PCM WAV file with the plain 44-byte header.
void writeWav(const QString &path, int rate, int channels, const std::vector<qint16> &interleaved)
{
    QByteArray data;
    // The integers are appended as they lie in memory, which matches the WAV layout on a
    // little-endian host.
    const auto u32 = [&](quint32 v) { data.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](quint16 v) { data.append(reinterpret_cast<const char *>(&v), 2); };
    const quint32 bytes = quint32(interleaved.size() * 2);
    data.append("RIFF");
    // The 36 header bytes after this field, plus the samples.
    u32(36 + bytes);
    data.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(quint32(rate));
    // Bytes per second; the stereo test gives 8000 × 2 × 2 = 32000.
    u32(quint32(rate * channels * 2));
    u16(quint16(channels * 2));
    u16(16);
    data.append("data");
    u32(bytes);
    data.append(reinterpret_cast<const char *>(interleaved.data()), qsizetype(bytes));
    QFile file(path);
    // A failing ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is flushed and closed when it goes out of scope, so the loader finds it complete
    // once the helper returns.
    file.write(data);
}

TEST(AudioFileLoader, SumsAllChannelsAndResamplesTo16kHz)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("stereo.wav");
    // One second at 8 kHz: left 0.25, right 0.125 → 0.375 mono.
    std::vector<qint16> interleaved;
    for (int i = 0; i < 8000; ++i) {
        // 8192 / 32768 is the left 0.25; the 4096 below is the right 0.125.
        interleaved.push_back(8192);
        interleaved.push_back(4096);
    }
    writeWav(path, 8000, 2, interleaved);

    const std::vector<float> samples = AudioFileLoader::samples(path);
    // Twice the rate doubles the 8000 frames; the tolerance allows for rounding at the ends.
    EXPECT_NEAR(double(samples.size()), 16000.0, 2.0);
    // Taken from the middle, away from any edge effect of resampling. Averaging the channels would
    // give 0.1875 instead.
    EXPECT_NEAR(samples[samples.size() / 2], 0.375f, 0.002f);
}

TEST(AudioFileLoader, A16kHzMonoFileComesBackSampleForSample)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("mono.wav");
    // No resampling or mixing is needed, so the values must match exactly. Each is divided by
    // 32768, which is why the largest sample stays just below 1.
    writeWav(path, 16000, 1, {0, 16384, -16384, 32767});
    EXPECT_EQ(AudioFileLoader::samples(path),
              (std::vector<float> {0.0f, 0.5f, -0.5f, 32767.0f / 32768.0f}));
}

TEST(AudioFileLoader, UnreadableFilesFailWithTheDecodersDescription)
{
    QTemporaryDir folder;
    const QString text = folder.filePath("notes.wav");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("these are not samples");
    file.close();
    // Three ways to fail: content that is not audio, a file that does not exist, and a folder.
    for (const QString &path : {text, folder.filePath("missing.wav"), folder.path()}) {
        try {
            AudioFileLoader::samples(path);
            // Records the failure without leaving the loop, so the remaining paths are still
            // tried.
            ADD_FAILURE() << path.toStdString();
        } catch (const TranscriberError &error) {
            EXPECT_EQ(error.kind(), TranscriberError::Kind::audioFile);
            EXPECT_FALSE(error.text().isEmpty());
            EXPECT_TRUE(error.description().startsWith("Could not read audio: "));
        }
    }
}

} // namespace
