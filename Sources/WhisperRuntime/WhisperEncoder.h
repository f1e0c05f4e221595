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
    const WhisperModel &model;
    WhisperThreads &threads;
    // Every intermediate of a full window, in one block prepared at construction and kept, so
    // that no window pays for faulting pages in; the phases' buffers overlap where they can.
    WeightBuffer arena;
};

} // namespace Whisper
