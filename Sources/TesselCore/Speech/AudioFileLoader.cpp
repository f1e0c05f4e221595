/*
 * Decodes an audio file with libsndfile, mixes it to mono block by block and converts the rate
 * with libsamplerate. The path and then the header are checked before anything is sized from them,
 * and the length is checked again while reading. Failures of either library are thrown as
 * TranscriberError::audioFile with the library's own text.
 */
#include "AudioFileLoader.h"

#include "Speech/AudioFormat.h"
#include "Speech/TranscriberError.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <samplerate.h>
#include <sndfile.h>

namespace {

struct CloseSoundFile
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};

constexpr int maximumChannels = 256;

} // namespace

namespace AudioFileLoader {

std::vector<float> samples(const QString &path)
{
    // A FIFO or device would block the open or never end.
    const QFileInfo info(path);
    // A missing file passes, so that sf_open describes the error.
    if (info.exists() && !info.isFile())
        throw TranscriberError::audioFile(QStringLiteral("not a regular file"));

    SF_INFO format {};
    const std::unique_ptr<SNDFILE, CloseSoundFile> file(
        sf_open(QFile::encodeName(path).constData(), SFM_READ, &format));
    // A failed open leaves no handle to ask, so null fetches libsndfile's general error.
    if (!file)
        throw TranscriberError::audioFile(QString::fromUtf8(sf_strerror(nullptr)));
    // Must precede the division by the rate and the sizing of the block, which at 256 channels
    // holds 4,194,304 floats.
    if (format.channels < 1 || format.channels > maximumChannels || format.samplerate < 1)
        throw TranscriberError::audioFile(QStringLiteral("unsupported channel count or rate"));
    // The header's frame count sizes the reserve below, so it is bounded first: at 48 kHz,
    // 57,600,000 frames are exactly 1200 s and still pass.
    if (format.frames < 0 || double(format.frames) / format.samplerate > maximumSeconds)
        throw TranscriberError::audioFile(
            QStringLiteral("the file is longer than %1 minutes").arg(int(maximumSeconds / 60)));

    // Read in blocks and sum the channels as we go, so only the mono result is held.
    std::vector<float> mono;
    mono.reserve(size_t(format.frames));
    constexpr sf_count_t blockFrames = 16384;
    std::vector<float> block(size_t(blockFrames) * size_t(format.channels));
    for (;;) {
        const sf_count_t read = sf_readf_float(file.get(), block.data(), blockFrames);
        if (read < 0)
            throw TranscriberError::audioFile(QString::fromUtf8(sf_strerror(file.get())));
        for (sf_count_t frame = 0; frame < read; ++frame) {
            float sum = 0;
            for (int channel = 0; channel < format.channels; ++channel)
                sum += block[size_t(frame) * size_t(format.channels) + size_t(channel)];
            // The sum is not divided by the channel count: two channels at 0.6 give 1.2.
            mono.push_back(sum);
        }
        if (read < blockFrames)
            break;
        // The data may run longer than the header said, so the limit is applied to what was really
        // read.
        if (double(mono.size()) / format.samplerate > maximumSeconds)
            throw TranscriberError::audioFile(
                QStringLiteral("the file is longer than %1 minutes").arg(int(maximumSeconds / 60)));
    }
    // A short read ends the loop both at the end of the file and on a decoding error; only this
    // tells them apart.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw TranscriberError::audioFile(QString::fromUtf8(sf_strerror(file.get())));

    const int rate = int(AudioFormat::sampleRate);
    if (format.samplerate == rate || mono.empty())
        return mono;
    const double ratio = double(rate) / format.samplerate;
    // Sixteen spare samples leave room for rounding: 32000 samples at 32 kHz get 16016 places, and
    // the resize below trims them to the number produced.
    std::vector<float> resampled(size_t(double(mono.size()) * ratio) + 16);
    SRC_DATA conversion {};
    conversion.data_in = mono.data();
    conversion.input_frames = long(mono.size());
    conversion.data_out = resampled.data();
    conversion.output_frames = long(resampled.size());
    conversion.src_ratio = ratio;
    if (const int error = src_simple(&conversion, SRC_SINC_MEDIUM_QUALITY, 1))
        throw TranscriberError::audioFile(QString::fromUtf8(src_strerror(error)));
    resampled.resize(size_t(conversion.output_frames_gen));
    return resampled;
}

} // namespace AudioFileLoader
