#pragma once

#include <QString>
#include <functional>
#include <vector>

// The microphone.
class Recorder
{
public:
    virtual ~Recorder() = default;

    // Levels in 0…1, delivered on the main thread while recording.
    std::function<void(float)> onLevel;
    // Capture ended by itself (the sound server went away, the input vanished), with the reason;
    // delivered on the main thread. What was captured stays: stop returns it.
    std::function<void(const QString &)> onFailure;

    // Throws when capture cannot start (no sound server, no input).
    virtual void start() = 0;
    // Ends the recording and returns all its samples (16 kHz mono).
    virtual std::vector<float> stop() = 0;
    // The samples so far, without stopping.
    virtual std::vector<float> snapshot() { return {}; }
    // The samples from this index on, so pollers copy only what is new.
    virtual std::vector<float> samplesSince(size_t index)
    {
        std::vector<float> all = snapshot();
        return index < all.size() ? std::vector<float>(all.begin() + index, all.end())
                                  : std::vector<float> {};
    }
};
