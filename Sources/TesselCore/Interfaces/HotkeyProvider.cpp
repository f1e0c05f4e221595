/*
 * Gives an event as its kind's name, followed by the mode's raw value in brackets if it carries
 * one. The switch has no default branch, so a kind without a case here would leave the name empty.
 */
#include "Interfaces/HotkeyProvider.h"

QString describe(const HotkeyEvent &event)
{
    QString name;
    switch (event.kind()) {
    case HotkeyEvent::Kind::pressed:
        name = QStringLiteral("pressed");
        break;
    case HotkeyEvent::Kind::released:
        name = QStringLiteral("released");
        break;
    case HotkeyEvent::Kind::tapped:
        name = QStringLiteral("tapped");
        break;
    case HotkeyEvent::Kind::escape:
        name = QStringLiteral("escape");
        break;
    case HotkeyEvent::Kind::confirm:
        name = QStringLiteral("confirm");
        break;
    case HotkeyEvent::Kind::lockedOn:
        name = QStringLiteral("lockedOn");
        break;
    case HotkeyEvent::Kind::pasteLast:
        name = QStringLiteral("pasteLast");
        break;
    case HotkeyEvent::Kind::editLast:
        name = QStringLiteral("editLast");
        break;
    case HotkeyEvent::Kind::typedOn:
        name = QStringLiteral("typedOn");
        break;
    }
    // The mode alone decides on the brackets, so escape or confirm, built without one, stay bare
    // words.
    if (const auto mode = event.mode())
        name += u'(' + rawValue(*mode) + u')';
    return name;
}
