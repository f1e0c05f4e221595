#pragma once

#include "Support/Enum.h"

// The loudness shape of a recording, from AudioFormat::presence.
enum class SpeechPresence {
    silent, // fewer than 320 samples, or even the loudest frame is below 0.003
    steady, // sound, but its level hardly varies (fan, hum, breath) or too little stands out
    varying, // the level rises well above the floor often enough to be speech
};

template<> struct EnumTable<SpeechPresence>
{
    static constexpr std::array cases {
        EnumCase {SpeechPresence::silent, "silent"},
        EnumCase {SpeechPresence::steady, "steady"},
        EnumCase {SpeechPresence::varying, "varying"},
    };
};
