#pragma once

#include "Support/Json.h"

#include <QList>
#include <QString>
#include <type_traits>
#include <variant>

// The named keys of synthetic typing; stored by case name.
enum class SpecialKey { enter, tab, space, left, right, up, down, escape, backspace, slash };

template<> struct EnumTable<SpecialKey>
{
    static constexpr std::array cases {
        EnumCase {SpecialKey::enter, "enter"},         EnumCase {SpecialKey::tab, "tab"},
        EnumCase {SpecialKey::space, "space"},         EnumCase {SpecialKey::left, "left"},
        EnumCase {SpecialKey::right, "right"},         EnumCase {SpecialKey::up, "up"},
        EnumCase {SpecialKey::down, "down"},           EnumCase {SpecialKey::escape, "escape"},
        EnumCase {SpecialKey::backspace, "backspace"}, EnumCase {SpecialKey::slash, "slash"},
    };
};

// The modifier keys held during a chord; stored by case name. On Linux `command` is Ctrl and
// `option` is Alt when typed.
enum class KeyModifier { command, option, shift, control };

template<> struct EnumTable<KeyModifier>
{
    static constexpr std::array cases {
        EnumCase {KeyModifier::command, "command"},
        EnumCase {KeyModifier::option, "option"},
        EnumCase {KeyModifier::shift, "shift"},
        EnumCase {KeyModifier::control, "control"},
    };
};

size_t qHash(SpecialKey key, size_t seed = 0) noexcept;
size_t qHash(KeyModifier modifier, size_t seed = 0) noexcept;

// One synthetic keyboard action. Lists of them are performed in order by the keystroke typer.
class KeyAction
{
public:
    enum class Kind { text, key, chord, pause, awaitFocusChange };

    struct Text
    {
        QString text; // typed unchanged
        bool operator==(const Text &) const = default;
    };
    struct Key
    {
        SpecialKey key; // pressed and released
        bool operator==(const Key &) const = default;
    };
    struct Chord
    {
        SpecialKey key; // pressed while the modifiers are held
        QList<KeyModifier> modifiers;
        bool operator==(const Chord &) const = default;
    };
    struct Pause
    {
        int milliseconds;
        bool operator==(const Pause &) const = default;
    };
    struct AwaitFocusChange
    {
        int maxMilliseconds; // wait until the focused element changes, at most this long
        bool operator==(const AwaitFocusChange &) const = default;
    };
    using Payload = std::variant<Text, Key, Chord, Pause, AwaitFocusChange>;

    template<typename T>
    requires std::is_constructible_v<Payload, T> KeyAction(T &&payload)
        : m_payload(std::forward<T>(payload))
    { }

    static KeyAction text(QString text) { return Text {std::move(text)}; }
    static KeyAction key(SpecialKey key) { return Key {key}; }
    static KeyAction chord(SpecialKey key, QList<KeyModifier> modifiers)
    {
        return Chord {key, std::move(modifiers)};
    }
    static KeyAction pause(int milliseconds) { return Pause {milliseconds}; }
    static KeyAction awaitFocusChange(int maxMilliseconds)
    {
        return AwaitFocusChange {maxMilliseconds};
    }

    Kind kind() const { return Kind(m_payload.index()); }
    const Payload &payload() const { return m_payload; }

    // The payload of one case, or nullptr when the action is another case:
    //   if (const auto *chord = action.as<KeyAction::Chord>()) ...
    template<typename T> const T *as() const { return std::get_if<T>(&m_payload); }

    bool operator==(const KeyAction &) const = default;

private:
    Payload m_payload;
};

using KeyActions = QList<KeyAction>;

// A readable form for test failures and debugging, e.g. `chord(left, [command, shift])`.
QString describe(const KeyAction &action);
