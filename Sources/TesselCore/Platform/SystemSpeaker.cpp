#include "Platform/SystemSpeaker.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextToSpeech>

namespace {

struct Engine
{
    QPointer<QTextToSpeech> speech;
    QString name;
};

// The process's one engine. Made on first use: loading an engine takes time the application
// should not spend at start. Two engines must never live at once (flite's voices are shared by
// the process and freed by the engine that goes), so one that is let go is deleted before the
// next is made. Owned by the application object.
struct EngineSlot
{
    Engine current;
    QPointer<QTextToSpeech> retiring; // let go inside its own signal; deleted later

    static EngineSlot &process()
    {
        static EngineSlot slot;
        return slot;
    }

    const Engine &engine()
    {
        if (!current.speech) {
            delete retiring.data();
            current = make();
        }
        return current;
    }

    void release()
    {
        if (!current.speech)
            return;
        retiring = current.speech;
        current = {};
        retiring->deleteLater();
    }

    // The default engine comes first; one in the error state (speech-dispatcher installed but
    // not running, for instance) or without a voice gives way to the next.
    static Engine make()
    {
        Engine found;
        QStringList candidates {QString()};
        candidates += QTextToSpeech::availableEngines();
        for (const QString &name : std::as_const(candidates)) {
            auto *candidate = name.isEmpty()
                ? new QTextToSpeech(QCoreApplication::instance())
                : new QTextToSpeech(name, QCoreApplication::instance());
            if (candidate->state() != QTextToSpeech::Error
                && !candidate->availableVoices().isEmpty()) {
                found.speech = candidate;
                found.name = name.isEmpty() ? candidate->engine() : name;
                break;
            }
            delete candidate;
        }
        return found;
    }
};

} // namespace

SystemSpeaker::SystemSpeaker() : m_context(std::make_unique<QObject>()) { }

SystemSpeaker::~SystemSpeaker()
{
    stop();
}

QTextToSpeech *SystemSpeaker::synthesizer()
{
    if (!m_synthesizer) {
        const Engine &engine = EngineSlot::process().engine();
        m_synthesizer = engine.speech;
        m_engine = engine.name;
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
    const bool stopped = std::exchange(m_stopping, false);
    if (m_next) {
        m_synthesizer->say(*std::exchange(m_next, std::nullopt));
        return;
    }
    // A stopped utterance has closed its playback stream already. One that ran to its end
    // leaves the stream open for as long as the engine lives, so the engine goes; the next
    // utterance makes a new one.
    if (!stopped && m_synthesizer->state() == QTextToSpeech::Ready) {
        QObject::disconnect(m_synthesizer, nullptr, m_context.get(), nullptr);
        m_synthesizer = nullptr;
        EngineSlot::process().release();
    }
}

std::optional<QString> SystemSpeaker::missingVoice()
{
    if (synthesizer())
        return std::nullopt;
    return QStringLiteral("No voice is installed to read this back. Install the package "
                          "qt6-speech-flite-plugin (or speech-dispatcher), then try again.");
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
    return m_engine;
}
