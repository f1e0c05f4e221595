// The model hub's file list under a fuzzer: each input is read as the list the hub sends for the
// Whisper models (ModelDownloader::readListing) and searched for one model's size and SHA-256.
// A list that names the file with a usable size and hash is accepted; anything else must be
// refused with a listing error, never read as a size or hash that was not there.

#include "Fuzz/FuzzCount.h"
#include "Speech/ModelDownloader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr qint64 maximumFileBytes = qint64(8) << 30;
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const auto listed = ModelDownloader::readListing(body, QStringLiteral("ggml-base.en.bin"),
                                                         maximumFileBytes);
        if (listed.size <= 0 || listed.size > maximumFileBytes || listed.sha256.size() != 64)
            std::abort();
        FuzzCount::input("HubListFuzzer", true);
    } catch (const ModelDownloadError &error) {
        if (error.kind() != ModelDownloadError::Kind::badListing)
            std::abort();
        FuzzCount::input("HubListFuzzer", false);
    }
    return 0;
}
