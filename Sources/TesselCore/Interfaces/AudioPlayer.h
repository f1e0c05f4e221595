#pragma once

#include <QString>

// Plays sound files, one at a time: the voice lab's playback of a recording. The window's model
// owns one; tests hand in a double. Every call is made on the main thread.
class AudioPlayer
{
public:
    virtual ~AudioPlayer() = default;

    // Stops what is playing, then starts the file and returns at once. False, with nothing
    // playing, when the file cannot be read or the sound server refuses; there is no other report.
    virtual bool play(const QString &path) = 0;
    // Cuts off the playback; does nothing when nothing plays.
    virtual void stop() = 0;
    // True from a successful play until the sound has been played out or stopped.
    virtual bool isPlaying() const = 0;
};
