#pragma once

// The dictation controller with the tests' doubles that answer at once (recogniser, formatter,
// inserter), for the benchmarks that time its path from the key going up to the call of the
// inserter. Virtual time drives the recording; the timed part runs on the real clock.

#include "Support/ControllerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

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

// The shared recogniser double, noting when it last gave its words.
class TimedTranscriber : public FakeTranscriber
{
public:
    using FakeTranscriber::FakeTranscriber;
    QCoro::Task<QString> transcribe(std::vector<float> samples, CancelToken cancel) override
    {
        QString words = co_await FakeTranscriber::transcribe(std::move(samples), std::move(cancel));
        answeredAt = timer->nsecsElapsed();
        co_return words;
    }
    const QElapsedTimer *timer = nullptr;
    std::optional<qint64> answeredAt;
};

struct ControllerBench
{
    QElapsedTimer timer;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<TimedTranscriber> transcriber = std::make_shared<TimedTranscriber>(clock);
    std::shared_ptr<FakeFormatter> formatter = std::make_shared<FakeFormatter>(clock);
    std::shared_ptr<TimedInserter> inserter = std::make_shared<TimedInserter>(clock);
    std::shared_ptr<FakeFrontmostAppProvider> frontmost
        = std::make_shared<FakeFrontmostAppProvider>();
    // The history's folder: a temporary one, or one made from `place` (a QTemporaryDir pattern).
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<HistoryStore> history;
    std::unique_ptr<DictationController> controller;

    explicit ControllerBench(const QString &place = {})
        : folder(place.isEmpty() ? std::make_unique<QTemporaryDir>()
                                 : std::make_unique<QTemporaryDir>(place)),
          history(std::make_shared<HistoryStore>(folder->path()))
    {
        timer.start();
        inserter->timer = &timer;
        transcriber->timer = &timer;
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
        collaborators.history = history;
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
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
