#pragma once

// Sound playback for tests: keeps the files it was asked to play. A file that does not exist
// cannot be played, as with the real player; `finish` ends the playback as if played out.

#include "Interfaces/AudioPlayer.h"

#include <QFileInfo>
#include <QStringList>

class FakeAudioPlayer : public AudioPlayer
{
public:
    bool play(const QString &path) override
    {
        stop();
        played.append(path);
        playing = QFileInfo(path).isFile();
        return playing;
    }
    void stop() override
    {
        if (playing)
            ++stops;
        playing = false;
    }
    bool isPlaying() const override { return playing; }
    void finish() { playing = false; }

    QStringList played; // every path asked for, in order, also those that could not play
    int stops = 0; // playbacks cut off
    bool playing = false;
};
