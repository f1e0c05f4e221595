/*
 * Maps a clip record to and from a JSON object.
 */
#include "AudioSubsetClip.h"

#include "Support/JsonFields.h"

namespace AudioSubset {

TESSEL_JSON_FIELDS(Clip, clipId, itemId, voice, file, text)

} // namespace AudioSubset
