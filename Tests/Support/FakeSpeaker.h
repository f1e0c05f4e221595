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

    QStringList spoken; // every text, in order
    int stops = 0;
    bool speaking = false; // an utterance was started and not stopped since
};
