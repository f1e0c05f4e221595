#pragma once

#include "Support/Json.h"

#include <QString>

// The audio sets of the evaluation harness: one recording of one item by one voice.
namespace AudioSubset {

struct Clip
{
    QString clipId {};
    QString itemId {};
    QString voice {};
    QString file {}; // a file name inside the set's folder
    QString text {};

    bool operator==(const Clip &) const = default;
};

// A JSON object with the five field names as keys; all five are required when decoding and
// other keys are ignored.
void to_json(Json &j, const Clip &clip);
void from_json(const Json &j, Clip &clip);

} // namespace AudioSubset
