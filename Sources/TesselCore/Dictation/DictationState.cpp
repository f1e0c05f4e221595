/*
 * Reads the state's payload by the type it holds, not by its kind, so each accessor answers empty
 * or null when another type is stored.
 */
#include "Dictation/DictationState.h"

std::optional<DictationMode> DictationState::mode() const
{
    if (const auto *mode = std::get_if<DictationMode>(&m_payload))
        return *mode;
    return std::nullopt;
}

// Points into this state's own payload: assigning to the state or destroying it leaves the pointer
// dangling.
const DictationRecord *DictationState::record() const
{
    return std::get_if<DictationRecord>(&m_payload);
}

std::optional<QString> DictationState::message() const
{
    if (const auto *text = std::get_if<QString>(&m_payload))
        return *text;
    return std::nullopt;
}

bool DictationState::isFree() const
{
    return m_kind == Kind::result || m_kind == Kind::error || m_kind == Kind::idle;
}

bool DictationState::isBusy() const
{
    return m_kind == Kind::transcribing || m_kind == Kind::formatting || m_kind == Kind::inserting;
}

// At most one of the three accessors answers, so their order doesn't matter. Idle and inserting
// carry no payload and give the bare name.
QString describe(const DictationState &state)
{
    const QString name = rawValue(state.kind());
    if (const auto mode = state.mode())
        return QStringLiteral("%1(%2)").arg(name, rawValue(*mode));
    if (const auto *record = state.record())
        return QStringLiteral("%1(\"%2\")").arg(name, record->output);
    if (const auto message = state.message())
        return QStringLiteral("%1(\"%2\")").arg(name, *message);
    return name;
}
