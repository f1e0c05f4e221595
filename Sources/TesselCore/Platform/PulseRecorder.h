#pragma once

// Records the microphone through the sound server: 32-bit float, mono, 16 kHz (the server
// converts from the device's own format), from the source Microphones::choose picks for
// `preferredMicrophoneUID`. Samples arrive on the server's loop thread and are kept under a lock;
// a level for every 20 ms of sound is posted to the thread that made the recorder (the main
// thread). start, stop and the readers run on the owner's thread and never wait for the server:
// the stream is opened on a thread of the recorder's own, which may wait seconds for a busy
// server, and a start that fails there is reported through onFailure.

#include "Interfaces/Recorder.h"
#include "Platform/Pulse/PulseServer.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct pa_stream;

class PulseRecorder : public Recorder
{
public:
    static constexpr int sampleRate = 16000;
    // Samples a level is measured over: 20 ms.
    static constexpr size_t levelWindow = 320;

    explicit PulseRecorder(std::shared_ptr<PulseServer> server);
    PulseRecorder();
    ~PulseRecorder() override;
    PulseRecorder(const PulseRecorder &) = delete;
    PulseRecorder &operator=(const PulseRecorder &) = delete;

    // Source name of the user's microphone; empty for automatic. Read at every start.
    QString preferredMicrophoneUID;

    // Begins a new recording (ending one in progress) and returns at once. A server that is
    // missing or stopped, no input to record from, or a server that refuses is reported through
    // onFailure (with the reason), unless the recording was stopped or started again meanwhile.
    void start() override;
    // Ends the recording; its samples stay readable until the next start.
    std::vector<float> stop() override;
    // Whether the stream of the current recording is connected and recording.
    bool recording();
    std::vector<float> snapshot() override;
    std::vector<float> samplesSince(size_t index) override;

    // min(RMS × 12, 1) of the samples; 0 for none.
    static float level(const float *samples, size_t count);

private:
    static void readCallback(pa_stream *stream, size_t bytes, void *self);
    static void stateCallback(pa_stream *stream, void *self);
    void receive(const float *samples, size_t count);
    // Finds the source and connects the stream of recording `generation`; throws PulseError.
    // On the opening thread.
    void open(quint64 generation, const QString &preferred);
    // Connects a capture stream to the source (the default when empty), unless a later start or
    // a stop took over meanwhile; throws PulseError.
    void openStream(PulseServer::Session &session, const QByteArray &source, quint64 generation);
    void closeStreamLocked();

    std::shared_ptr<PulseServer> m_server;
    std::mutex m_lock; // guards m_samples
    std::vector<float> m_samples;
    // Loop thread only (or under the loop's lock): the samples of the level window so far.
    std::vector<float> m_window;
    pa_stream *m_stream = nullptr;
    // Under the loop's lock: the stream is connected and recording, so its end is a failure.
    bool m_recording = false;
    // Levels are delivered through it; a recorder gone before delivery drops them.
    std::unique_ptr<QObject> m_levelTarget = std::make_unique<QObject>();
    // Counts starts and stops: an opening whose number is no longer current is dropped.
    std::atomic<quint64> m_generation {0};
    // One thread opens streams, one start after the other.
    QThreadPool m_opener;
};
