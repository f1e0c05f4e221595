#pragma once

#include <QString>
#include <optional>

// Speech output for reading results back.
class Speaker
{
public:
    virtual ~Speaker() = default;
    // Cuts off any utterance in progress, then starts this one; returns at once.
    virtual void speak(const QString &text) = 0;
    virtual void stop() = 0;
    // Why nothing here can speak and what to install, in a sentence for the user; nothing while a
    // voice is ready.
    virtual std::optional<QString> missingVoice() { return std::nullopt; }
};
