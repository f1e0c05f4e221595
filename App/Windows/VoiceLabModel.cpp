/*
 * Runs the cycle of reading a phrase: start() opens the recorder and the limit timer, stop()
 * checks the samples and saves them for the first phrase in the queue, and next() moves the queue
 * on. A saved phrase stays first, so it can be played or recorded again until then. m_recording is
 * the gate that the recorder's callbacks, the timer and the buttons share. Errors from recording,
 * saving, exporting and deleting end as a message for the view.
 */
#include "Windows/VoiceLabModel.h"

#include "Platform/PulsePlayer.h"
#include "Platform/PulseRecorder.h"
#include "Speech/AudioFormat.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QDir>

namespace {

QString describeFailure(const std::exception &e)
{
    if (const auto *tessel = dynamic_cast<const TesselError *>(&e))
        return tessel->description();
    return QString::fromUtf8(e.what());
}

} // namespace

VoiceLabModel::VoiceLabModel(VoiceLabServices services, QObject *parent)
    : QObject(parent), m_store(services.directory, std::move(services.phrases)),
      m_recorder(services.recorder ? std::move(services.recorder)
                                   : std::make_unique<PulseRecorder>()),
      m_player(services.player ? std::move(services.player) : std::make_unique<PulsePlayer>()),
      m_clock(services.clock ? std::move(services.clock) : Clock::real()),
      m_chooseExportLocation(std::move(services.chooseExportLocation)),
      m_level(new MicrophoneLevel(this))
{
    // The recorder belongs to the model, so its reports never outlive it. Reports still queued
    // when a recording ends are dropped: the level rests at 0 between recordings.
    m_recorder->onLevel = [this](float value) {
        if (m_recording)
            m_level->setValue(value);
    };
    // The stream opens after start() returns, so a sound server that refuses is told here.
    m_recorder->onFailure = [this](const QString &reason) {
        if (!m_recording)
            return;
        Logging::warnGivenUp(lcWindows(), "The voice lab could not record");
        m_limitTimer.reset();
        // Cleared before the level is set to 0 and the recorder stopped, so a level still reported
        // during stop() is dropped and the meter stays at rest.
        m_recording = false;
        m_level->setValue(0);
        m_recorder->stop();
        setMessage(QStringLiteral("The microphone isn't available: ") + reason);
    };
    m_message = m_store.speakerProblem();
    reload();
}

VoiceLabModel::~VoiceLabModel()
{
    m_limitTimer.reset();
    // The callbacks capture this model, so they are detached before the recorder is stopped and no
    // report reaches a model that is being destroyed.
    m_recorder->onLevel = nullptr;
    m_recorder->onFailure = nullptr;
    if (m_recording)
        m_recorder->stop();
}

QString VoiceLabModel::proposedExportName() const
{
    return Tessel::name + QStringLiteral(" Voice Lab ") + m_store.speaker()
        + QStringLiteral(".zip");
}

void VoiceLabModel::reload()
{
    m_queue = m_store.remaining();
    m_recordedCount = int(m_store.recordedIDs().size());
    // The clip belonged to the phrase that was first before; the rebuilt queue may start with
    // another one. The message is left alone.
    m_currentClip.reset();
    emit changed();
}

void VoiceLabModel::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
    emit changed();
}

void VoiceLabModel::start()
{
    if (m_queue.isEmpty() || m_recording)
        return;
    // Playback ends first, so the microphone does not pick up the previous take.
    m_player->stop();
    m_message.reset();
    try {
        m_recorder->start();
    } catch (const std::exception &e) {
        Logging::warnGivenUp(lcWindows(), "The voice lab could not record");
        setMessage(QStringLiteral("The microphone isn't available: ") + describeFailure(e));
        // m_recording is still false and no timer has been started, so there is nothing to undo.
        return;
    }
    m_recording = true;
    m_limitTimer = m_clock->start(limitSeconds, [this] {
        // Ends the recording from the event loop, never inside the timer's own call.
        QMetaObject::invokeMethod(this, &VoiceLabModel::stop, Qt::QueuedConnection);
    });
    emit changed();
}

void VoiceLabModel::stop()
{
    // Covers a stop that finds no recording running, such as the limit's queued call arriving
    // after the user has stopped by hand.
    if (!m_recording)
        return;
    m_limitTimer.reset();
    m_recording = false;
    m_level->setValue(0);
    std::vector<float> samples = m_recorder->stop();
    // Without a phrase there is nothing to save the samples under, so they are dropped.
    if (m_queue.isEmpty()) {
        emit changed();
        return;
    }
    // What arrived after the limit (the timer fires a little late) is not kept.
    const auto limit = size_t(limitSeconds * AudioFormat::sampleRate);
    if (samples.size() > limit)
        samples.resize(limit);
    // A take that is too short is not saved, and m_currentClip is not touched: after a failed
    // retake the earlier clip can still be played.
    if (AudioFormat::duration(samples) < minimumSeconds) {
        setMessage(QStringLiteral("That was too short. Press Space and read the whole phrase."));
        return;
    }
    try {
        m_currentClip = m_store.save(samples, m_queue.first());
    } catch (const std::exception &e) {
        Logging::warnGivenUp(lcWindows(), "A voice-lab recording was not saved");
        setMessage(QStringLiteral("Couldn't save the recording: ") + describeFailure(e));
        return;
    }
    // Read back from the store instead of counted up, since a retake saves the same phrase again.
    m_recordedCount = int(m_store.recordedIDs().size());
    emit changed();
}

void VoiceLabModel::next()
{
    if (m_recording || m_queue.isEmpty())
        return;
    // With A, B, C queued, a recorded A is removed and leaves B, C, while a skipped A goes to the
    // end and gives B, C, A. Skipping a sole phrase leaves it in place.
    if (m_currentClip)
        m_queue.removeFirst();
    else
        m_queue.move(0, m_queue.size() - 1);
    m_currentClip.reset();
    m_message.reset();
    emit changed();
}

void VoiceLabModel::play()
{
    if (!m_currentClip)
        return;
    // A clip that cannot be played stays silent, without a message.
    m_player->play(QDir(m_store.directory()).filePath(m_currentClip->file));
}

void VoiceLabModel::exportRecordings()
{
    if (!m_chooseExportLocation)
        return;
    const std::optional<QString> location = m_chooseExportLocation(proposedExportName());
    // No location means the user cancelled, which leaves the current message as it was.
    if (!location || location->isEmpty())
        return;
    try {
        m_store.exportTo(*location);
    } catch (const std::exception &e) {
        Logging::warnGivenUp(lcWindows(), "The voice-lab recordings were not exported");
        setMessage(QStringLiteral("Couldn't export: ") + describeFailure(e));
        return;
    }
    setMessage(QStringLiteral("Exported %1 recordings.").arg(m_recordedCount));
}

void VoiceLabModel::deleteAll()
{
    // A recording the user believes deleted must not stay behind unnoticed.
    std::optional<QString> failure;
    try {
        m_store.deleteAll();
    } catch (const std::exception &e) {
        Logging::warnGivenUp(lcWindows(), "Not every voice-lab recording was deleted");
        failure = QStringLiteral("Not every recording could be deleted. ") + describeFailure(e);
    }
    // Runs after a failure too, so the queue and the count show what is really left in the store.
    // The message is set last, so the final changed() carries the outcome.
    reload();
    setMessage(failure.value_or(QStringLiteral("All recordings deleted.")));
}
