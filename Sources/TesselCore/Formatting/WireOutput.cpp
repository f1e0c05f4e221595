#include "WireOutput.h"

Segment WireSegment::segment() const
{
    return kind == QLatin1String("math") ? Segment::math(content) : Segment::text(content);
}

void to_json(Json &j, const WireSegment &segment)
{
    j = Json {{"kind", segment.kind}, {"content", segment.content}};
}

void from_json(const Json &j, WireSegment &segment)
{
    JsonCoding::requireObject(j, "WireSegment");
    segment.kind = JsonCoding::required<QString>(j, "kind");
    segment.content = JsonCoding::required<QString>(j, "content");
}

void to_json(Json &j, const WireOutput &output)
{
    Json segments = Json::array();
    for (const WireSegment &s : output.segments)
        segments.push_back(s);
    j = Json {{"segments", std::move(segments)}};
}

void from_json(const Json &j, WireOutput &output)
{
    const auto segments = JsonCoding::required<std::vector<Json>>(j, "segments");
    output.segments.clear();
    for (const Json &s : segments)
        output.segments.append(s.get<WireSegment>());
}
