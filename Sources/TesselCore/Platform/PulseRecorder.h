#pragma once

// Records the microphone through the sound server: 32-bit float, mono, 16 kHz (the server
// converts from the device's own format), from the source Microphones::choose picks for
// `preferredMicrophoneUID`. Samples arrive on the server's loop thread and are kept under a lock;
// a level for every 20 ms of sound is posted to the thread that made the recorder (the main
// thread). start, stop and the readers run on the owner's thread.

#include "Interfaces/Recorder.h"
#include "Platform/Pulse/PulseServer.h"

#include <QObject>
#include <QString>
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

    // Begins a new recording (ending one in progress); throws PulseError when the server is
    // missing or stopped, when there is no input to record from or when the server refuses.
    void start() override;
    // Ends the recording; its samples stay readable until the next start.
    std::vector<float> stop() override;
    std::vector<float> snapshot() override;
    std::vector<float> samplesSince(size_t index) override;

    // min(RMS × 12, 1) of the samples; 0 for none.
    static float level(const float *samples, size_t count);

private:
    static void readCallback(pa_stream *stream, size_t bytes, void *self);
    static void stateCallback(pa_stream *stream, void *self);
    void receive(const float *samples, size_t count);
    // Connects a capture stream to the source (the default when empty); throws PulseError.
    void openStream(PulseServer::Session &session, const QByteArray &source);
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
};
