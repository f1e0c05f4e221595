/*
 * Maps each talk key to its labels and to the X11 keysyms that identify it and its left-hand twin.
 * The switches have no default, so a compiler that checks enum switches can point out a newly
 * added key.
 */
#include "HotkeyKey.h"

QString displayName(HotkeyKey key)
{
    switch (key) {
    case HotkeyKey::rightOption:
        return QStringLiteral("Right Alt");
    case HotkeyKey::rightCommand:
        return QStringLiteral("Right Super");
    case HotkeyKey::rightControl:
        return QStringLiteral("Right Control");
    case HotkeyKey::rightShift:
        return QStringLiteral("Right Shift");
    case HotkeyKey::function:
        return QStringLiteral("Fn");
    }
    return {};
}

QString plainName(HotkeyKey key)
{
    // Depends on the wording in displayName: "Right Alt" becomes "Alt", while "Fn" has no side to
    // remove and stays.
    return displayName(key).remove(QStringLiteral("Right "));
}

// The values of X11's keysymdef.h and XF86keysym.h, kept here so that the header stays free of
// X11's macros.
namespace {
constexpr quint32 Shift_L = 0xffe1;
constexpr quint32 Shift_R = 0xffe2;
constexpr quint32 Control_L = 0xffe3;
constexpr quint32 Control_R = 0xffe4;
constexpr quint32 Alt_L = 0xffe9;
constexpr quint32 Alt_R = 0xffea;
constexpr quint32 Super_L = 0xffeb;
constexpr quint32 Super_R = 0xffec;
constexpr quint32 ISO_Level3_Shift = 0xfe03;
constexpr quint32 XF86Fn = 0x100811d0;
} // namespace

QList<quint32> keysyms(HotkeyKey key)
{
    switch (key) {
    case HotkeyKey::rightOption:
        // Both are needed, since the same physical key reports one or the other depending on the
        // layout.
        return {Alt_R, ISO_Level3_Shift};
    case HotkeyKey::rightCommand:
        return {Super_R};
    case HotkeyKey::rightControl:
        return {Control_R};
    case HotkeyKey::rightShift:
        return {Shift_R};
    case HotkeyKey::function:
        return {XF86Fn};
    }
    return {};
}

QList<quint32> leftTwinKeysyms(HotkeyKey key)
{
    switch (key) {
    case HotkeyKey::rightOption:
        return {Alt_L};
    case HotkeyKey::rightCommand:
        return {Super_L};
    case HotkeyKey::rightControl:
        return {Control_L};
    case HotkeyKey::rightShift:
        return {Shift_L};
    case HotkeyKey::function:
        // An empty list means there is no wrong-side key to watch for.
        return {};
    }
    return {};
}
