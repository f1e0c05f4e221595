/*
 * Checks a writer of mono 16-bit PCM WAV files: the header byte by byte, the conversion from
 * float, the result as libsndfile reads it, and the behaviour on disk. The fixture gives each test
 * its own temporary folder, and its helpers read the file again on each call, so they see the
 * latest write.
 */
#include "Speech/WAVFile.h"
#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sndfile.h>
#include <sys/stat.h>

namespace {

class WAVFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Built from dir, so it has to be declared after it.
    QString path = dir.filePath(u"clip.wav"_qs);

    QByteArray bytes() const { return Files::read(path).value_or(QByteArray()); }
    // Reads a little-endian field whatever the host's byte order. The caller keeps the whole field
    // inside the file.
    std::uint32_t u32(qsizetype offset) const
    {
        return qFromLittleEndian<std::uint32_t>(bytes().constData() + offset);
    }
    std::uint16_t u16(qsizetype offset) const
    {
        return qFromLittleEndian<std::uint16_t>(bytes().constData() + offset);
    }
    std::vector<qint16> pcm() const
    {
        const QByteArray b = bytes();
        std::vector<qint16> values;
        // Samples begin after the 44-byte header. The bound skips an odd last byte: a 48-byte file
        // gives the values at 44 and 46.
        for (qsizetype i = 44; i + 1 < b.size(); i += 2)
            values.push_back(qFromLittleEndian<qint16>(b.constData() + i));
        return values;
    }
};

TEST_F(WAVFileTest, EmptyClipIsTheBareHeader)
{
    WAVFile::write({}, path, 16000);
    const QByteArray b = bytes();
    ASSERT_EQ(b.size(), 44);
    EXPECT_EQ(b.mid(0, 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 44 - 8 = 36.
    EXPECT_EQ(u32(4), 36u);
    EXPECT_EQ(b.mid(8, 4), "WAVE");
    EXPECT_EQ(b.mid(12, 4), "fmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 16000u);
    // Bytes per second: 16000 samples × 1 channel × 2 bytes.
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(b.mid(36, 4), "data");
    EXPECT_EQ(u32(40), 0u);
}

TEST_F(WAVFileTest, SamplesBecomeTruncatedSixteenBitValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Values are limited to -1..1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so
    // 16383, and 0.99999 gives 32766. The lowest result is therefore -32767, not -32768. NaN comes
    // out as full positive scale.
    WAVFile::write({0.5f, 1.0f, 2.0f, -1.0f, -0.00001f, -3.0f, nan, inf, -inf, 0.0f, 0.99999f},
                   path, 8000);
    EXPECT_EQ(pcm(),
              (std::vector<qint16> {16383, 32767, 32767, -32767, 0, -32767, 32767, 32767, -32767, 0,
                                    32766}));
    // Eleven samples of two bytes make 22, and the RIFF size is 36 + 22 = 58.
    EXPECT_EQ(u32(40), 22u);
    EXPECT_EQ(u32(4), 58u);
    EXPECT_EQ(u32(24), 8000u);
    EXPECT_EQ(u32(28), 16000u);
}

// libsndfile reads the file back as the mono 16-bit PCM WAV the header promises.
TEST_F(WAVFileTest, RoundTripsThroughAnIndependentReader)
{
    std::vector<float> samples(70000); // more than one write chunk
    // A sine changes from sample to sample, so a lost or repeated chunk would show up as a
    // mismatch. Its peak of 0.8 stays clear of the limits.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.8 * std::sin(double(i) * 0.01));
    WAVFile::write(samples, path, 16000);

    SF_INFO info {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 16000);
    ASSERT_EQ(info.frames, sf_count_t(samples.size()));
    std::vector<short> read(samples.size());
    EXPECT_EQ(sf_read_short(file, read.data(), sf_count_t(read.size())), sf_count_t(read.size()));
    // Closed before the comparison, since a failing ASSERT returns at once and would leave the
    // file open.
    sf_close(file);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(read[i], WAVFile::pcmValue(samples[i])) << i;
}

TEST_F(WAVFileTest, ReplacesAnOldFileAndKeepsNewOnesPrivate)
{
    // Longer than the second write, so bytes left over from the old file would show up in pcm().
    WAVFile::write(std::vector<float>(1000, 0.25f), path, 16000);
    struct stat info
    { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    WAVFile::write({0.5f}, path, 16000);
    EXPECT_EQ(pcm(), std::vector<qint16> {16383});
    // Nothing but the clip may remain in the folder, which rules out leftover temporary files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {u"clip.wav"_qs});
}

TEST_F(WAVFileTest, FailuresThrowAndLeaveNothingBehind)
{
    const QString missing = dir.filePath(u"missing/clip.wav"_qs);
    try {
        WAVFile::write({0.1f}, missing, 16000);
        FAIL() << "no error";
    } catch (const WAVFile::WriteError &e) {
        EXPECT_EQ(e.path(), missing);
        EXPECT_TRUE(e.description().contains(u"clip.wav"_qs));
    }
    // A sample rate of zero is reported as a write error too.
    EXPECT_THROW(WAVFile::write({0.1f}, path, 0), WAVFile::WriteError);
    EXPECT_THROW(WAVFile::write({0.1f}, dir.path(), 16000), WAVFile::WriteError); // a folder
    // The earlier failures must not have created the clip, the missing folder or a temporary file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
