#pragma once

#include "Segment.h"
#include "Support/Json.h"

#include <QList>
#include <QString>

// One segment of the model's answer: {"kind": "text" | "math", "content": "..."}.
struct WireSegment
{
    QString kind;
    QString content;

    // Only the exact kind "math" is mathematics; anything else is prose.
    Segment segment() const;

    bool operator==(const WireSegment &) const = default;
};

// The model's answer: {"segments": [...]}.
struct WireOutput
{
    QList<WireSegment> segments;

    bool operator==(const WireOutput &) const = default;
};

void to_json(Json &j, const WireSegment &segment);
void from_json(const Json &j, WireSegment &segment);
void to_json(Json &j, const WireOutput &output);
void from_json(const Json &j, WireOutput &output);
