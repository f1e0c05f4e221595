/*
 * Converts the judge's control tallies to and from JSON under fixed key names. The counts are
 * taken as they come and not compared with each other.
 */
#include "JudgeCheck.h"

void to_json(Json &j, const JudgeCheck &check)
{
    j = Json::object({
        {"knownWrong", check.knownWrong},
        {"knownWrongRejected", check.knownWrongRejected},
        {"knownWrongAccepted", check.knownWrongAccepted},
        {"knownEquivalent", check.knownEquivalent},
        {"knownEquivalentAccepted", check.knownEquivalentAccepted},
    });
    // The key is left out entirely at 0, so readers must not expect it.
    if (check.controlsWithoutVerdict > 0)
        j["controlsWithoutVerdict"] = check.controlsWithoutVerdict;
}

void from_json(const Json &j, JudgeCheck &check)
{
    JsonCoding::requireObject(j, "JudgeCheck");
    // A missing or mistyped key throws while this copy is being filled, so the caller's value is
    // replaced only by a complete one.
    JudgeCheck read;
    read.knownWrong = JsonCoding::required<qint64>(j, "knownWrong");
    read.knownWrongRejected = JsonCoding::required<qint64>(j, "knownWrongRejected");
    read.knownWrongAccepted = JsonCoding::required<QStringList>(j, "knownWrongAccepted");
    read.knownEquivalent = JsonCoding::required<qint64>(j, "knownEquivalent");
    read.knownEquivalentAccepted = JsonCoding::required<qint64>(j, "knownEquivalentAccepted");
    read.controlsWithoutVerdict
        = JsonCoding::optional<qint64>(j, "controlsWithoutVerdict").value_or(0);
    check = std::move(read);
}
