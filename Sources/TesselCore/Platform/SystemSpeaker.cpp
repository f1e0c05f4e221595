#include "Platform/SystemSpeaker.h"

#include <QTextToSpeech>

SystemSpeaker::SystemSpeaker() = default;

SystemSpeaker::~SystemSpeaker()
{
    if (m_synthesizer)
        m_synthesizer->stop();
}

// Made on first use: loading an engine takes time the application should not spend at start.
// The default engine comes first; one in the error state (speech-dispatcher installed but not
// running, for instance) gives way to the next.
QTextToSpeech *SystemSpeaker::synthesizer()
{
    if (m_synthesizer || m_triedEngines)
        return m_synthesizer.get();
    m_triedEngines = true;
    QStringList candidates {QString()};
    candidates += QTextToSpeech::availableEngines();
    for (const QString &name : std::as_const(candidates)) {
        auto candidate = name.isEmpty() ? std::make_unique<QTextToSpeech>()
                                        : std::make_unique<QTextToSpeech>(name);
        if (candidate->state() != QTextToSpeech::Error) {
            m_engine = name.isEmpty() ? candidate->engine() : name;
            m_synthesizer = std::move(candidate);
            break;
        }
    }
    return m_synthesizer.get();
}

void SystemSpeaker::speak(const QString &text)
{
    QTextToSpeech *speech = synthesizer();
    if (!speech)
        return;
    speech->stop();
    if (!text.trimmed().isEmpty())
        speech->say(text);
}

void SystemSpeaker::stop()
{
    if (m_synthesizer)
        m_synthesizer->stop();
}

bool SystemSpeaker::isSpeaking() const
{
    return m_synthesizer && m_synthesizer->state() == QTextToSpeech::Speaking;
}

QString SystemSpeaker::engine() const
{
    return m_engine;
}
