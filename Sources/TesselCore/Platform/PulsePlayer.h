#pragma once

// Plays a sound file through the sound server on its default output: the file is read whole
// with libsndfile (bounded in length) and written to one playback stream in the file's own rate
// and channel count; the server converts. The stream's callbacks run on the server's loop
// thread; play, stop and isPlaying run on the owner's thread.

#include "Interfaces/AudioPlayer.h"
#include "Platform/Pulse/PulseServer.h"

#include <atomic>
#include <memory>
#include <vector>

struct pa_operation;
struct pa_stream;

class PulsePlayer : public AudioPlayer
{
public:
    // Longer files are refused: the player holds the whole sound in memory.
    static constexpr double maximumSeconds = 600;

    explicit PulsePlayer(std::shared_ptr<PulseServer> server);
    PulsePlayer();
    ~PulsePlayer() override;
    PulsePlayer(const PulsePlayer &) = delete;
    PulsePlayer &operator=(const PulsePlayer &) = delete;

    bool play(const QString &path) override;
    void stop() override;
    bool isPlaying() const override;

private:
    static void writeCallback(pa_stream *stream, size_t bytes, void *self);
    void writeLocked(size_t bytes);
    void closeStreamLocked();

    std::shared_ptr<PulseServer> m_server;
    // Under the loop's lock: the sound, how much of it went to the server, the drain under way.
    std::vector<float> m_sound;
    size_t m_written = 0;
    pa_stream *m_stream = nullptr;
    pa_operation *m_drain = nullptr;
    std::atomic<bool> m_finished {true};
};
