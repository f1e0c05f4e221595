// Start of capture to the first samples, against the running sound server (run it inside
// scripts/headless-desktop). Prints the median and worst of the time start() takes and of the
// time until the first recorded samples are readable. One capture runs first, unmeasured: a
// freshly started desktop's virtual microphone carries no sound for its first two seconds.
#include "Platform/PulseRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

void report(const char *name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-26s median %7.2f ms   worst %7.2f ms   (%zu runs)\n", name, ms[ms.size() / 2],
                ms.back(), ms.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = 30;
    std::vector<double> started, firstSamples;
    try {
        PulseRecorder recorder;
        for (int i = -1; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            recorder.start();
            const double startMs = timer.nsecsElapsed() / 1e6;
            while (recorder.samplesSince(0).empty()) {
                if (timer.elapsed() > 5000) {
                    std::fprintf(stderr, "no samples within 5 s\n");
                    return 1;
                }
                QThread::usleep(200);
            }
            if (i >= 0) {
                started.push_back(startMs);
                firstSamples.push_back(timer.nsecsElapsed() / 1e6);
            }
            recorder.stop();
            QCoreApplication::processEvents();
            QThread::msleep(50);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    report("start()", started);
    report("start to first samples", firstSamples);
    return 0;
}
