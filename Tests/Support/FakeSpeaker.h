#pragma once

// Speech output for tests: keeps what it was asked to say.

#include "Interfaces/Speaker.h"

#include <QStringList>

class FakeSpeaker : public Speaker
{
public:
    void speak(const QString &text) override
    {
        spoken.append(text);
        speaking = true;
    }
    void stop() override
    {
        ++stops;
        speaking = false;
    }

    std::optional<QString> missingVoice() override { return voiceMissing; }

    QStringList spoken; // every text, in order
    int stops = 0;
    bool speaking = false; // an utterance was started and not stopped since
    std::optional<QString> voiceMissing; // what missingVoice answers (set: no voice)
};
