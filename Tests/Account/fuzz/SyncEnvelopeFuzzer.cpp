// The sync answer under a fuzzer: each input is read as the body of the service's sync answer
// (SyncEnvelope::read, the JSON form of the sync format and the four maps of the document). An
// envelope that reads must write back to one that reads the same, or the next sync would send
// something other than what was agreed.

#include "Account/ParloServerSync.h"
#include "Fuzz/FuzzCount.h"
#include "Support/Error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    SyncEnvelope envelope;
    try {
        envelope = SyncEnvelope::read(body);
    } catch (const TesselError &) {
        FuzzCount::input("SyncEnvelopeFuzzer", false);
        return 0;
    }
    FuzzCount::input("SyncEnvelopeFuzzer", true);
    const SyncEnvelope again = SyncEnvelope::read(envelope.written());
    if (again.version != envelope.version || again.document != envelope.document)
        std::abort();
    return 0;
}
