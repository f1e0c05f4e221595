#pragma once

// The result card's and the result editor's host for tests: notes what it was asked to learn
// and how often the Accessibility settings were asked for, and answers from plain fields (no
// bar, no talk key name).

#include "DictationRecord.h"
#include "Panels/ResultCardHost.h"

#include <QList>
#include <utility>

class FakeResultCardHost : public ResultCardHost
{
public:
    EditLesson learn(const DictationRecord &record, const QString &edited) override
    {
        learnedFrom.append({record.output, edited});
        return lesson;
    }
    void openAccessibilitySettings() override { ++accessibilityOpened; }
    bool showTesselBar() override { return barShown; }
    QWidget *barPanel() override { return bar; }
    QString talkKeyName() override { return talkKey; }

    // The result as it was typed and the text the user left in its place, per lesson asked.
    QList<std::pair<QString, QString>> learnedFrom;
    EditLesson lesson;
    int accessibilityOpened = 0;
    bool barShown = false;
    QWidget *bar = nullptr;
    QString talkKey;
};
