#pragma once

// Reads results aloud through the system's speech synthesizer (Qt TextToSpeech: the
// speech-dispatcher engine where it answers, otherwise flite). The application model owns the
// one instance; main thread only.

#include "App/Boundaries.h"

#include <memory>

class QTextToSpeech;

class SystemSpeaker : public Speaker
{
public:
    SystemSpeaker();
    ~SystemSpeaker() override;

    // Cuts off any utterance in progress, then speaks the text with the default voice. Without a
    // working engine nothing is heard and nothing is reported.
    void speak(const QString &text) override;
    // Stops at once; nothing happens when silent.
    void stop() override;

    // True while an utterance is being spoken.
    bool isSpeaking() const;
    // The engine in use; empty before the first utterance or when none works.
    QString engine() const;

private:
    QTextToSpeech *synthesizer();

    std::unique_ptr<QTextToSpeech> m_synthesizer;
    QString m_engine;
    bool m_triedEngines = false;
};
