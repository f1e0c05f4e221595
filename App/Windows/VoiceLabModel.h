#pragma once

#include "Interfaces/AudioPlayer.h"
#include "Interfaces/MicrophoneLevel.h"
#include "Interfaces/Recorder.h"
#include "Learning/VoiceLabStore.h"
#include "Support/AsyncClock.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// What the voice lab uses of the system. Left empty, the model makes the real ones: the
// microphone through the sound server (no preferred input), playback through the sound server
// and the real clock. The view supplies the export dialog.
struct VoiceLabServices
{
    QString directory = VoiceLabStore::defaultDirectory();
    QList<VoiceLabStore::Phrase> phrases = VoiceLabStore::bundledPhrases();
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<AudioPlayer> player;
    std::shared_ptr<Clock> clock;
    // Asks where to write the archive, proposing a file name; none when the user cancels.
    std::function<std::optional<QString>(const QString &proposedName)> chooseExportLocation;
};

// The voice lab behind its window: the phrases still to read, recording one (at least 0.6 s,
// ended at 30 s), playing it back, going on or skipping, exporting and deleting all. Main thread
// only; every change of the published state is announced by `changed`, the level by `level()`.
class VoiceLabModel : public QObject
{
    Q_OBJECT

public:
    static constexpr double minimumSeconds = 0.6;
    static constexpr double limitSeconds = 30;

    explicit VoiceLabModel(VoiceLabServices services, QObject *parent = nullptr);
    ~VoiceLabModel() override;

    const VoiceLabStore &store() const { return m_store; }
    // Still to record, in reading order; the first is the phrase shown.
    const QList<VoiceLabStore::Phrase> &queue() const { return m_queue; }
    int recordedCount() const { return m_recordedCount; }
    int phraseCount() const { return int(m_store.phrases().size()); }
    bool isRecording() const { return m_recording; }
    // The live microphone level; 0 when not recording.
    MicrophoneLevel *level() const { return m_level; }
    // The clip just recorded for the phrase shown.
    const std::optional<AudioSubset::Clip> &currentClip() const { return m_currentClip; }
    const std::optional<QString> &message() const { return m_message; }
    AudioPlayer &player() const { return *m_player; }

    // "Parlo Voice Lab <speaker>.zip".
    QString proposedExportName() const;

    void reload();
    // Record and Stop; the record button and the time limit call them.
    void start();
    void stop();
    // Next after a recording, Skip before one.
    void next();
    void play();
    void exportRecordings();
    void deleteAll();

signals:
    void changed();

private:
    void setMessage(std::optional<QString> message);

    VoiceLabStore m_store;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<AudioPlayer> m_player;
    std::shared_ptr<Clock> m_clock;
    std::function<std::optional<QString>(const QString &)> m_chooseExportLocation;
    std::unique_ptr<ClockTimer> m_limitTimer;

    QList<VoiceLabStore::Phrase> m_queue;
    int m_recordedCount = 0;
    bool m_recording = false;
    MicrophoneLevel *m_level;
    std::optional<AudioSubset::Clip> m_currentClip;
    std::optional<QString> m_message;
};
