#pragma once

#include "Support/Json.h"

#include <QStringList>

// How the math judge fared on its control pairs in one run.
struct JudgeCheck
{
    qint64 knownWrong = 0;
    qint64 knownWrongRejected = 0;
    QStringList knownWrongAccepted {}; // in the order the pairs were passed to the judge
    qint64 knownEquivalent = 0;
    qint64 knownEquivalentAccepted = 0;
    // Control pairs whose answer held no verdict for them; such a pair is neither trusted as a
    // rejection nor as an acceptance.
    qint64 controlsWithoutVerdict = 0;

    // The judge rejected every known-wrong pair, accepted every known-equivalent pair and
    // answered for every control: a judge that returns nothing usable does not pass.
    bool passed() const
    {
        return knownWrongRejected == knownWrong && knownEquivalentAccepted == knownEquivalent
            && controlsWithoutVerdict == 0;
    }

    bool operator==(const JudgeCheck &) const = default;
};

// The five counts are required; "controlsWithoutVerdict" is written only when above 0 and reads
// as 0 when missing, so records of older runs still decode.
void to_json(Json &j, const JudgeCheck &check);
void from_json(const Json &j, JudgeCheck &check);
