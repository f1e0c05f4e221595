#pragma once

#include "Support/Enum.h"

// The keys a user may choose as talk keys, stored by case name. On Linux `rightOption` is
// Right Alt and `rightCommand` Right Super; `function` is Fn where the keyboard reports it.
enum class HotkeyKey { rightOption, rightCommand, rightControl, rightShift, function };

template<> struct EnumTable<HotkeyKey>
{
    static constexpr std::array cases {
        EnumCase {HotkeyKey::rightOption, "rightOption"},
        EnumCase {HotkeyKey::rightCommand, "rightCommand"},
        EnumCase {HotkeyKey::rightControl, "rightControl"},
        EnumCase {HotkeyKey::rightShift, "rightShift"},
        EnumCase {HotkeyKey::function, "function"},
    };
};

// The key's label in the pickers, e.g. "Right Alt".
QString displayName(HotkeyKey key);
// The label without its side ("Alt"), for the hint shown when the left twin is held.
QString plainName(HotkeyKey key);
