#pragma once

// What the result card and the result editor ask of the application they run in: learning from
// a result the user fixed, the Accessibility settings, whether the floating bar is on and its
// panel (the card keeps to the bar's screen), and the talk key's name. Asked on the main thread;
// a host whose application has gone learns nothing and shows no bar.

#include "Learning/EditLesson.h"

#include <QString>

class QWidget;
struct DictationRecord;

class ResultCardHost
{
public:
    virtual ~ResultCardHost() = default;

    // Learns from the record and the text the user left in its place; gives what it learned.
    virtual EditLesson learn(const DictationRecord &record, const QString &edited) = 0;
    virtual void openAccessibilitySettings() = 0;
    // The settings' `showTesselBar`.
    virtual bool showTesselBar() = 0;
    // The floating bar's panel, when there is a bar.
    virtual QWidget *barPanel() = 0;
    // The display name of the settings' talk key.
    virtual QString talkKeyName() = 0;
};
