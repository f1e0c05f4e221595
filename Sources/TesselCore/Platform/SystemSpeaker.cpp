#include "Platform/SystemSpeaker.h"

#include <QCoreApplication>
#include <QTextToSpeech>

namespace {

struct Engine
{
    QTextToSpeech *speech = nullptr;
    QString name;
};

// Made on first use: loading an engine takes time the application should not spend at start.
// The default engine comes first; one in the error state (speech-dispatcher installed but not
// running, for instance) gives way to the next. Owned by the application object.
const Engine &processEngine()
{
    static const Engine engine = [] {
        Engine found;
        QStringList candidates {QString()};
        candidates += QTextToSpeech::availableEngines();
        for (const QString &name : std::as_const(candidates)) {
            auto *candidate = name.isEmpty()
                ? new QTextToSpeech(QCoreApplication::instance())
                : new QTextToSpeech(name, QCoreApplication::instance());
            if (candidate->state() != QTextToSpeech::Error) {
                found.speech = candidate;
                found.name = name.isEmpty() ? candidate->engine() : name;
                break;
            }
            delete candidate;
        }
        return found;
    }();
    return engine;
}

} // namespace

SystemSpeaker::SystemSpeaker() : m_context(std::make_unique<QObject>()) { }

SystemSpeaker::~SystemSpeaker()
{
    stop();
}

QTextToSpeech *SystemSpeaker::synthesizer()
{
    if (!m_synthesizer) {
        m_synthesizer = processEngine().speech;
        if (m_synthesizer)
            QObject::connect(m_synthesizer, &QTextToSpeech::stateChanged, m_context.get(),
                             [this] { stateChanged(); });
    }
    return m_synthesizer;
}

bool SystemSpeaker::engineBusy() const
{
    return m_synthesizer
        && (m_synthesizer->state() == QTextToSpeech::Speaking
            || m_synthesizer->state() == QTextToSpeech::Paused);
}

// Qt 6.4's flite engine frees its audio output twice when it is told to stop again before it
// has reported the first stop, and corrupts its heap when an utterance starts while the one it
// cuts off still holds the output. So each utterance is stopped once, and the next one waits
// until the engine reports the stop.
void SystemSpeaker::halt()
{
    if (engineBusy() && !m_stopping) {
        m_stopping = true;
        m_synthesizer->stop();
    }
}

void SystemSpeaker::speak(const QString &text)
{
    QTextToSpeech *speech = synthesizer();
    if (!speech)
        return;
    m_next.reset();
    const bool busy = engineBusy();
    halt();
    if (text.trimmed().isEmpty())
        return;
    if (busy)
        m_next = text;
    else
        speech->say(text);
}

void SystemSpeaker::stateChanged()
{
    if (engineBusy())
        return;
    m_stopping = false;
    if (m_next)
        m_synthesizer->say(*std::exchange(m_next, std::nullopt));
}

void SystemSpeaker::stop()
{
    m_next.reset();
    halt();
}

bool SystemSpeaker::isSpeaking() const
{
    return m_next || engineBusy();
}

QString SystemSpeaker::engine() const
{
    return m_synthesizer ? processEngine().name : QString();
}
