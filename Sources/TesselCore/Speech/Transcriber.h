#pragma once

// What every recogniser offers: samples in, text out. The controller, incremental transcription,
// the stand-in and the self test hold their recogniser only through this interface.

#include "Support/Async.h"

#include <QString>
#include <vector>

class Transcriber
{
public:
    virtual ~Transcriber() = default;

    // Samples are 16 kHz mono floats. Fails with TranscriberError, or with Cancelled. Called on
    // the main thread; implementations run the recognition elsewhere and resume there.
    virtual QCoro::Task<QString> transcribe(std::vector<float> samples, CancelToken cancel) = 0;
    // Gives the recogniser a chance to make its next transcription fast; never fails.
    virtual QCoro::Task<> warmUp() { co_return; }
};
