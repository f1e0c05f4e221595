/*
 * Turns float samples into a WAV file in three steps: write checks the rate and length, sends a
 * complete header, then sends the samples converted block by block. Since the data size is known
 * before the first byte goes out, the header needs no later patching. A refused write or commit
 * surfaces as WriteError with the path and the reason.
 */
#include "WAVFile.h"

#include "Support/Files.h"

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace WAVFile {

WriteError::WriteError(QString path, QString reason)
    : m_path(std::move(path)), m_reason(std::move(reason))
{ }

QString WriteError::description() const
{
    return QStringLiteral("Could not write the audio file “%1”: %2")
        .arg(QFileInfo(m_path).fileName(), m_reason);
}

qint16 pcmValue(float sample)
{
    // Not-a-number is caught first because converting it to an integer is undefined. Otherwise 0.5
    // gives 16383.5 and becomes 16383, and -3 is raised to -1 and becomes -32767.
    if (std::isnan(sample) || sample >= 1.0f)
        return 32767;
    return static_cast<qint16>(std::trunc(std::max(sample, -1.0f) * 32767.0f));
}

namespace {

constexpr std::uint64_t headerSize = 44;
// The RIFF size field holds 36 + data size in 32 bits.
constexpr std::uint64_t maxDataSize = std::numeric_limits<std::uint32_t>::max() - 36;
constexpr qsizetype chunkSamples = 1 << 16;

void putU32(QByteArray &out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putU16(QByteArray &out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

QByteArray header(std::uint32_t dataSize, std::uint32_t sampleRate)
{
    QByteArray out;
    out.reserve(headerSize);
    out.append("RIFF", 4);
    putU32(out, 36 + dataSize);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    putU32(out, 16);
    putU16(out, 1); // integer PCM
    putU16(out, 1); // mono
    putU32(out, sampleRate);
    // Bytes per second: one channel of two bytes. Even the largest int rate, doubled, still fits
    // in 32 bits.
    putU32(out, sampleRate * 2);
    putU16(out, 2);
    putU16(out, 16);
    out.append("data", 4);
    putU32(out, dataSize);
    return out;
}

void writeAll(Files::AtomicFile &file, const QByteArray &bytes, const QString &path)
{
    if (const Files::WriteResult &written = file.write(bytes); !written)
        throw WriteError(path, written.reason);
}

} // namespace

void write(const std::vector<float> &samples, const QString &path, int sampleRate)
{
    if (sampleRate <= 0)
        throw WriteError(path,
                         QStringLiteral("the sample rate %1 cannot be stored").arg(sampleRate));
    // Widened to 64 bits before the comparison, so the narrowing casts below lose nothing.
    const std::uint64_t dataSize = std::uint64_t(samples.size()) * 2;
    if (dataSize > maxDataSize)
        throw WriteError(path, QStringLiteral("the recording is too long for a WAV file"));

    Files::AtomicFile file(path, Files::privateFile);
    writeAll(file, header(std::uint32_t(dataSize), std::uint32_t(sampleRate)), path);

    QByteArray chunk;
    // 100,000 samples go out as blocks of 65,536 and 34,464. With no samples the loop is skipped
    // and a bare header is committed.
    for (size_t start = 0; start < samples.size(); start += chunkSamples) {
        const size_t end = std::min(samples.size(), start + size_t(chunkSamples));
        chunk.resize(qsizetype(end - start) * 2);
        char *out = chunk.data();
        for (size_t i = start; i < end; ++i, out += 2)
            qToLittleEndian(pcmValue(samples[i]), out);
        writeAll(file, chunk, path);
    }
    if (const Files::WriteResult written = file.commit(); !written)
        throw WriteError(path, written.reason);
}

} // namespace WAVFile
