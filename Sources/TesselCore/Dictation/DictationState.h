#pragma once

// What the dictation controller is doing, as the bar and the cards show it, and a result left on
// the clipboard for the user.

#include "DictationMode.h"
#include "DictationRecord.h"
#include "Support/Enum.h"

#include <QString>
#include <optional>
#include <variant>

// Free states (`result`, `error`, `idle`) start a recording at a key press; busy states
// (`transcribing`, `formatting`, `inserting`) queue the press; `recording` and `confirming` are
// neither (a press while confirming ends the wait, keeping the result, and starts a recording).
// Equality compares the case and its payload.
class DictationState
{
public:
    enum class Kind {
        recording,
        transcribing,
        formatting,
        confirming,
        result,
        error,
        idle,
        inserting
    };

    // `idle`.
    DictationState() = default;

    static DictationState recording(DictationMode mode) { return {Kind::recording, mode}; }
    static DictationState transcribing(DictationMode mode) { return {Kind::transcribing, mode}; }
    static DictationState formatting(DictationMode mode) { return {Kind::formatting, mode}; }
    static DictationState confirming(DictationRecord record)
    {
        return {Kind::confirming, std::move(record)};
    }
    static DictationState result(DictationRecord record)
    {
        return {Kind::result, std::move(record)};
    }
    static DictationState error(QString message) { return {Kind::error, std::move(message)}; }
    static DictationState idle() { return {}; }
    static DictationState inserting() { return {Kind::inserting, std::monostate {}}; }

    Kind kind() const { return m_kind; }
    // The mode of `recording`, `transcribing` and `formatting`.
    std::optional<DictationMode> mode() const;
    // The record of `confirming` and `result`; null otherwise.
    const DictationRecord *record() const;
    // The message of `error`.
    std::optional<QString> message() const;

    bool isFree() const;
    bool isBusy() const;
    bool isRecording() const { return m_kind == Kind::recording; }

    bool operator==(const DictationState &) const = default;

private:
    using Payload = std::variant<std::monostate, DictationMode, DictationRecord, QString>;
    DictationState(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) { }

    Kind m_kind = Kind::idle;
    Payload m_payload;
};

template<> struct EnumTable<DictationState::Kind>
{
    static constexpr std::array cases {
        EnumCase {DictationState::Kind::recording, "recording"},
        EnumCase {DictationState::Kind::transcribing, "transcribing"},
        EnumCase {DictationState::Kind::formatting, "formatting"},
        EnumCase {DictationState::Kind::confirming, "confirming"},
        EnumCase {DictationState::Kind::result, "result"},
        EnumCase {DictationState::Kind::error, "error"},
        EnumCase {DictationState::Kind::idle, "idle"},
        EnumCase {DictationState::Kind::inserting, "inserting"},
    };
};

// A readable form for logs and test failures: `recording(auto)`, `error("No speech heard…")`,
// `result("Hello.")` (the record's output).
QString describe(const DictationState &state);

// A result that was left on the clipboard instead of being typed, with the reason; its record's
// note already tells the user why.
struct Placement
{
    enum class Reason {
        nothingFocused,
        notAllowedToType,
        passwordField,
        appChanged,
        microphoneStopped, // capture ended by itself: only part of what was said was heard
        notTaken, // pasted, but the application never fetched the text
        notConfirmed, // an equation's wait for Return ended without it
    };

    DictationRecord record;
    Reason reason = Reason::nothingFocused;

    bool operator==(const Placement &) const = default;
};

template<> struct EnumTable<Placement::Reason>
{
    static constexpr std::array cases {
        EnumCase {Placement::Reason::nothingFocused, "nothingFocused"},
        EnumCase {Placement::Reason::notAllowedToType, "notAllowedToType"},
        EnumCase {Placement::Reason::passwordField, "passwordField"},
        EnumCase {Placement::Reason::appChanged, "appChanged"},
        EnumCase {Placement::Reason::microphoneStopped, "microphoneStopped"},
        EnumCase {Placement::Reason::notTaken, "notTaken"},
        EnumCase {Placement::Reason::notConfirmed, "notConfirmed"},
    };
};
