#pragma once

// A speaker muter for tests: counts the calls and tells whether the speaker is muted now.

#include "Interfaces/SoundMuter.h"

class FakeSoundMuter : public SoundMuter
{
public:
    void muteForDictation() override
    {
        ++mutes;
        muted = true;
    }
    void restore() override
    {
        ++restores;
        muted = false;
    }

    int mutes = 0;
    int restores = 0;
    bool muted = false;
};
