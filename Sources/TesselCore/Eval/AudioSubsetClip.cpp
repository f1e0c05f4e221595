#include "AudioSubsetClip.h"

namespace AudioSubset {

void to_json(Json &j, const Clip &clip)
{
    j = Json::object({
        {"clipId", clip.clipId},
        {"itemId", clip.itemId},
        {"voice", clip.voice},
        {"file", clip.file},
        {"text", clip.text},
    });
}

void from_json(const Json &j, Clip &clip)
{
    JsonCoding::requireObject(j, "Clip");
    clip.clipId = JsonCoding::required<QString>(j, "clipId");
    clip.itemId = JsonCoding::required<QString>(j, "itemId");
    clip.voice = JsonCoding::required<QString>(j, "voice");
    clip.file = JsonCoding::required<QString>(j, "file");
    clip.text = JsonCoding::required<QString>(j, "text");
}

} // namespace AudioSubset
