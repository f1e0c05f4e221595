// The dictation controller's own work between the key going up and the call of the inserter,
// for an 8-second recording, with doubles that answer at once (recogniser, formatter,
// inserter), so only the controller's overhead is timed: stopping, finishing the incremental
// transcription, routing, formatting bookkeeping, styling, planning with KaTeX, the record.
// Virtual time drives the recording; the timed part runs on the real clock.
#include "ControllerBench.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The formatting stage alone: the recogniser's answer to the call of the inserter, for a
// one-second press whose transcript is formatted.
double formattingStage(ControllerBench &bench)
{
    bench.inserter->calledAt.reset();
    bench.transcriber->answeredAt.reset();
    bench.recorder->recordings = {FakeRecorder::speechLike(1.0)};
    bench.controller->handle(HotkeyEvent::pressed(DictationMode::autoDetect));
    VirtualClock::settle();
    bench.clock->advance(1.0);
    bench.controller->handle(HotkeyEvent::released(DictationMode::autoDetect));
    bench.untilInserted(bench.timer.nsecsElapsed());
    const qint64 end = bench.inserter->calledAt.value_or(bench.timer.nsecsElapsed());
    const qint64 start = bench.transcriber->answeredAt.value_or(end);
    bench.clock->advance(5); // let insertion and its follow-up finish
    return double(end - start) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ControllerBench bench;
    constexpr int runs = 40;

    for (int i = 0; i < 3; ++i) // warm-up: KaTeX, word lists, pools
        formattingStage(bench);
    std::vector<double> stage;
    for (int i = 0; i < 200; ++i)
        stage.push_back(formattingStage(bench));
    std::printf("formatting stage (transcript to insertion call): %.3f ms median\n", median(stage));

    std::vector<double> overhead;
    for (int i = 0; i < runs + 2; ++i) {
        const std::optional<double> taken = bench.dictation();
        if (!taken) {
            std::printf("key release to insertion call: the pipeline did not reach the "
                        "inserter (processing or insertion not available in this build)\n");
            return 1;
        }
        if (i >= 2)
            overhead.push_back(*taken);
    }
    const double result = median(overhead);
    std::printf("key release to insertion call, 8 s recording: %.3f ms median (%d runs; "
                "max %.3f ms)\n",
                result, runs, *std::max_element(overhead.begin(), overhead.end()));
    std::printf("goal: under 5 ms median: %s\n", result < 5 ? "met" : "NOT met");
    return result < 5 ? 0 : 1;
}
