// The dictation controller's own work between the key going up and the call of the inserter,
// for an 8-second recording, with doubles that answer at once (recogniser, formatter,
// inserter), so only the controller's overhead is timed: stopping, finishing the incremental
// transcription, routing, formatting bookkeeping, styling, planning with KaTeX, the record.
// Virtual time drives the recording; the timed part runs on the real clock.
#include "Support/ControllerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The shared inserter double, noting when it was first asked to insert.
class TimedInserter : public FakeTextInserter
{
public:
    using FakeTextInserter::FakeTextInserter;
    QCoro::Task<> insert(InsertionPlan plan, CancelToken cancel) override
    {
        if (!calledAt)
            calledAt = timer->nsecsElapsed();
        return FakeTextInserter::insert(std::move(plan), std::move(cancel));
    }
    const QElapsedTimer *timer = nullptr;
    std::optional<qint64> calledAt;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Bench
{
    QElapsedTimer timer;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(clock);
    std::shared_ptr<FakeFormatter> formatter = std::make_shared<FakeFormatter>(clock);
    std::shared_ptr<TimedInserter> inserter = std::make_shared<TimedInserter>(clock);
    std::shared_ptr<FakeFrontmostAppProvider> frontmost
        = std::make_shared<FakeFrontmostAppProvider>();
    QTemporaryDir folder;
    std::unique_ptr<DictationController> controller;

    Bench()
    {
        timer.start();
        inserter->timer = &timer;
        frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
        transcriber->answer = [](const std::vector<float> &) {
            return QStringLiteral("the area is x squared plus one over two");
        };
        formatter->answer = [](const FormatRequest &) {
            FormatResult result;
            result.text = QStringLiteral("The area is $\\frac{x^2+1}{2}$");
            result.spans = {QStringLiteral("\\frac{x^2+1}{2}")};
            result.hasMath = true;
            result.segments = {Segment::text(QStringLiteral("The area is ")),
                               Segment::math(QStringLiteral("\\frac{x^2+1}{2}"))};
            result.resolvedMode = DictationMode::dictate;
            return result;
        };
        DictationController::Collaborators collaborators;
        collaborators.recorder = recorder;
        collaborators.transcriber = transcriber;
        collaborators.formatter = formatter;
        collaborators.inserter = inserter;
        collaborators.frontmostApp = frontmost;
        collaborators.history = std::make_shared<HistoryStore>(folder.path());
        controller = std::make_unique<DictationController>(TesselSettings {},
                                                           std::move(collaborators), clock);
    }

    // Spins the event loop (pool threads answer the destination lookup) until the inserter
    // was called or a second has passed; the milliseconds from `start`, or none.
    std::optional<double> untilInserted(qint64 start)
    {
        QElapsedTimer limit;
        limit.start();
        while (!inserter->calledAt && limit.elapsed() < 1000) {
            VirtualClock::settle();
            if (!inserter->calledAt)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        if (!inserter->calledAt)
            return std::nullopt;
        return double(*inserter->calledAt - start) / 1e6;
    }

    // Key down, 8 s of speech on virtual time, key up; the time from key up to the insertion.
    std::optional<double> dictation()
    {
        inserter->calledAt.reset();
        recorder->recordings = {{}};
        controller->handle(HotkeyEvent::pressed(DictationMode::autoDetect));
        VirtualClock::settle();
        const std::vector<float> speech = FakeRecorder::speechLike(8.0);
        const std::size_t step = FakeRecorder::sampleRate / 5;
        for (std::size_t at = 0; at < speech.size(); at += step) {
            recorder->hear(std::vector<float>(speech.begin() + qsizetype(at),
                                              speech.begin() + qsizetype(at + step)));
            clock->advance(0.2);
        }
        const qint64 start = timer.nsecsElapsed();
        controller->handle(HotkeyEvent::released(DictationMode::autoDetect));
        const std::optional<double> taken = untilInserted(start);
        clock->advance(5); // let insertion and its follow-up finish
        return taken;
    }

    // The formatting stage alone: the transcript to the call of the inserter (or, while the
    // insertion is not wired, to the end of the stage).
    double formattingStage()
    {
        inserter->calledAt.reset();
        ControllerInternals internals {*controller};
        internals.setState(DictationState::transcribing(DictationMode::autoDetect));
        internals.targetApp() = frontmost->bundleIdentifier;
        const qint64 start = timer.nsecsElapsed();
        const auto stage = AsyncTesting::observe(
            internals.processTranscript(QStringLiteral("the area is x squared plus one over two"),
                                        DictationMode::autoDetect, 0.2, CancelToken {}));
        while (!stage->ended && !inserter->calledAt)
            VirtualClock::settle();
        const qint64 end = inserter->calledAt.value_or(timer.nsecsElapsed());
        clock->advance(5);
        internals.setState(DictationState::idle());
        return double(end - start) / 1e6;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Bench bench;
    constexpr int runs = 40;

    for (int i = 0; i < 3; ++i) // warm-up: KaTeX, word lists, pools
        bench.formattingStage();
    std::vector<double> stage;
    for (int i = 0; i < 200; ++i)
        stage.push_back(bench.formattingStage());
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
