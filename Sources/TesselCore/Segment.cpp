/*
 * Converts a Segment to and from a JSON object whose single key names the kind and whose payload
 * holds the string.
 */
#include "Segment.h"

void to_json(Json &j, const Segment &segment)
{
    j = Json::object();
    j[segment.isText() ? "text" : "math"] = Json {{"_0", segment.value}};
}

void from_json(const Json &j, Segment &segment)
{
    JsonCoding::requireObject(j, "Segment");
    const bool hasText = j.contains("text");
    const bool hasMath = j.contains("math");
    // True for both keys or neither. Unrelated keys are not counted, so an extra one beside text
    // still decodes.
    if (hasText == hasMath)
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Invalid number of keys found, expected one."));
    const Json &payload = j.at(hasText ? "text" : "math");
    JsonCoding::requireObject(payload, "payload");
    segment.kind = hasText ? Segment::Kind::text : Segment::Kind::math;
    segment.value = JsonCoding::required<QString>(payload, "_0");
}
