/*
 * Pairs each kind of sound server failure with the sentence that describes it; only unavailable
 * and failed carry a detail, which description() puts into theirs.
 */
#include "PulseError.h"

PulseError PulseError::unavailable(QString detail)
{
    return {Kind::unavailable, std::move(detail)};
}

PulseError PulseError::timedOut()
{
    return {Kind::timedOut, {}};
}

PulseError PulseError::noInput()
{
    return {Kind::noInput, {}};
}

PulseError PulseError::failed(QString detail)
{
    return {Kind::failed, std::move(detail)};
}

QString PulseError::description() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return QStringLiteral("The sound server is not available: %1.").arg(m_detail);
    case Kind::timedOut:
        return QStringLiteral("The sound server did not answer in time.");
    case Kind::noInput:
        // The same sentence as the transcribers' unreadable-audio failure.
        return QStringLiteral("Could not read audio: No microphone input available");
    case Kind::failed:
        return QStringLiteral("The sound server refused the request: %1.").arg(m_detail);
    }
    // Reached only if m_kind holds no listed value; without a default case, compilers can warn
    // about a new Kind left out above.
    return {};
}
