#pragma once

// Reads results aloud through the system's speech synthesizer (Qt TextToSpeech: the
// speech-dispatcher engine where it answers, otherwise flite). The application model owns the
// one instance; main thread only, with a running event loop. The process has one engine at a
// time (flite's synthesis is not safe with two engines at work). It is made for an utterance and
// let go when one ends on its own, since only that closes the engine's playback stream; a
// stopped utterance closes its stream itself, and the engine stays (Qt 6.4's flite engine
// crashes when destroyed soon after a stop).

#include "Interfaces/Speaker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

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
    // Without an engine that works and has a voice: the packages that bring one.
    std::optional<QString> missingVoice() override;

    // True while an utterance is being spoken or waits for the one being cut off.
    bool isSpeaking() const;
    // The engine last used; empty before the first utterance or when none works.
    QString engine() const;

private:
    QTextToSpeech *synthesizer();
    bool engineBusy() const;
    void halt();
    void stateChanged();

    QPointer<QTextToSpeech> m_synthesizer; // the process's engine while this speaker uses it
    QString m_engine;
    std::unique_ptr<QObject> m_context; // ends this speaker's connections to the engine
    std::optional<QString> m_next; // said once the utterance being cut off has stopped
    bool m_stopping = false; // a stop was sent and the engine has not reported it yet
};
