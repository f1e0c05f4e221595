#pragma once

#include <QString>

// Speech output for reading results back.
class Speaker
{
public:
    virtual ~Speaker() = default;
    // Cuts off any utterance in progress, then starts this one; returns at once.
    virtual void speak(const QString &text) = 0;
    virtual void stop() = 0;
};
