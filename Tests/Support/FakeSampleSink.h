#pragma once

// A sample sink for tests: keeps every sample it receives.

#include "Interfaces/SampleSink.h"

#include <QList>

class FakeSampleSink : public SampleSink
{
public:
    void record(const DictationSample &sample) override { samples.append(sample); }

    QList<DictationSample> samples;
};
