#pragma once

// Audio files (WAV, FLAC, Ogg and the other formats libsndfile reads) as 16 kHz mono float
// samples, for the self test. Stateless; any thread.

#include <QString>
#include <vector>

namespace AudioFileLoader {

// Longest file decoded; longer ones fail rather than fill memory.
inline constexpr double maximumSeconds = 20 * 60;

// The whole file, all channels summed, resampled to 16 kHz. Fails with
// TranscriberError::audioFile carrying the decoder's description of the failure.
std::vector<float> samples(const QString &path);

} // namespace AudioFileLoader
