#pragma once

#include "WhisperModel.h"

#include <vector>

namespace Whisper {

class WhisperThreads;

// The audio encoder: two convolutions, the stored positions and the attention blocks.
class WhisperEncoder
{
public:
    WhisperEncoder(const WhisperModel &model, WhisperThreads &threads);

    // Encodes 2 · positions mel frames (frame-major, nMels values each) into positions × width
    // values. A full window has 1500 positions; fewer encode only the start of a window.
    std::vector<float> encode(const float *mel, int positions);

private:
    struct Buffers
    {
        std::vector<float> columns, x, normed, q, k, v, mixed, projected, hidden;
    };

    const WhisperModel &model;
    WhisperThreads &threads;
    Buffers buffers;
};

} // namespace Whisper
