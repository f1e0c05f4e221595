#pragma once

#include "Support/Error.h"

#include <QString>
#include <vector>

// Mono 16-bit PCM WAV files with the plain 44-byte header.
namespace WAVFile {

class WriteError : public TesselError
{
public:
    WriteError(QString path, QString reason);
    QString description() const override;
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

// The 16-bit value of a sample: 32767 for 1 and above or not a number, otherwise
// max(x, -1) × 32767 truncated toward zero (so never -32768).
qint16 pcmValue(float sample);

// Writes the samples atomically: readers see the old file or the whole new one, never a part.
// A new file is private to the user. Throws WriteError when the file system refuses, or when the
// clip or the rate does not fit the header's 32-bit sizes.
void write(const std::vector<float> &samples, const QString &path, int sampleRate);

} // namespace WAVFile
