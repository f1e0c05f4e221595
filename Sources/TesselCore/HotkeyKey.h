#pragma once

#include "DictationMode.h"
#include "Support/Enum.h"

#include <QHash>
#include <QList>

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

// The talk keys to listen for, each with the mode it dictates in.
using HotkeyMap = QHash<HotkeyKey, DictationMode>;

// The key's label in the pickers, e.g. "Right Alt".
QString displayName(HotkeyKey key);
// The label without its side ("Alt"), for the hint shown when the left twin is held.
QString plainName(HotkeyKey key);

// The X11 keysyms the key produces. Right Alt is Alt_R, or ISO_Level3_Shift on layouts that
// make it AltGr; Fn is XF86Fn, which only keyboards whose driver passes Fn on report.
QList<quint32> keysyms(HotkeyKey key);
// The keysyms of the left-hand key of the same modifier, for the wrong-side hint; none for Fn.
QList<quint32> leftTwinKeysyms(HotkeyKey key);
