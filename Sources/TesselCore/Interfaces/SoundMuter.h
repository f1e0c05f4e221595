#pragma once

// Mutes the built-in speaker while the user dictates.
class SoundMuter
{
public:
    virtual ~SoundMuter() = default;
    virtual void muteForDictation() = 0;
    virtual void restore() = 0;
};
