/*
 * Gives talk keys their labels; plainName is derived from displayName, so a changed label changes
 * both.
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
    // "Right Shift" becomes "Shift"; "Fn" has no side and stays.
    return displayName(key).remove(QStringLiteral("Right "));
}
