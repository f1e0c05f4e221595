#pragma once

#include "DictationSample.h"

// Receives one sample of every dictation that produced text; queues or drops it itself.
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    // Returns at once and never fails.
    virtual void record(const DictationSample &sample) = 0;
};
