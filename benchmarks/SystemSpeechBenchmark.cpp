// Real-time factor of the system recogniser (PocketSphinx with the mathematics phrase model) on
// a 5-second clip spoken by espeak-ng, with the whole process held to one core. The machine is
// shared, so the one-core figure is the decoding thread's own CPU time (a decoder fed the clip
// in the transcriber's quarter-second blocks on this thread) divided by 5 seconds; the wall
// time of a whole `transcribe` call is printed beside it. The model is loaded first (`prepare`,
// timed apart), as the application does before it uses the recogniser. Prints the median and
// worst of 10 runs.
#include "Speech/MathVocabulary.h"
#include "Speech/SphinxDecoder.h"
#include "Speech/SphinxModel.h"
#include "Speech/SystemSpeechTranscriber.h"
#include "Support/SpeechClips.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <sched.h>
#include <vector>

namespace {

template<typename T> T run(QCoreApplication &app, QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
    bool ended = false;
    [](QCoro::Task<T> task, auto &value, auto &failure, bool &ended) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
    }(std::move(task), value, failure, ended);
    // Sleeps between events: a polling loop would take the one core from the decoder.
    while (!ended)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return *value;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Figures
{
    double median;
    double worst;
};

Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

} // namespace

int main(int argc, char **argv)
{
    // One core for every thread the process will start.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    QCoreApplication app(argc, argv);
    const char *text = "the integral from a to b of x squared d x equals b cubed minus a cubed "
                       "all over three";
    const int runs = 10;
    const double seconds = 5.0;
    try {
        std::vector<float> clip = SpeechClips::synthesise(QString::fromUtf8(text));
        std::printf("clip: %.2f s spoken, cut or padded with silence to %.1f s\n",
                    clip.size() / 16000.0, seconds);
        clip.resize(size_t(seconds * 16000), 0.0F);

        SystemSpeechTranscriber transcriber(QLocale(QStringLiteral("en_US")),
                                            MathVocabulary::contextualStrings());
        QElapsedTimer timer;
        timer.start();
        run(app, transcriber.prepare());
        std::printf("prepare (model load): %.0f ms\n", timer.nsecsElapsed() / 1e6);

        std::vector<double> wallFactors;
        QString heard;
        for (int i = 0; i < runs; ++i) {
            timer.restart();
            heard = run(app, transcriber.transcribe(clip, {}));
            wallFactors.push_back(double(timer.nsecsElapsed()) / 1e9 / seconds);
        }

        // The decoding work alone, as the transcriber's worker does it.
        SphinxDecoder decoder(SphinxModel::defaultFolder(), MathVocabulary::contextualStrings());
        const size_t block = 4000;
        std::vector<double> cpuFactors;
        QString decoded;
        for (int i = 0; i < runs; ++i) {
            const double start = threadSeconds();
            decoder.begin();
            for (size_t at = 0; at < clip.size(); at += block)
                decoder.process(std::span(clip).subspan(at, std::min(block, clip.size() - at)));
            decoded = decoder.end();
            cpuFactors.push_back((threadSeconds() - start) / seconds);
        }

        const Figures cpu = figures(cpuFactors);
        const Figures wall = figures(wallFactors);
        std::printf("real-time factor, decoding thread CPU time: median %.3f   worst %.3f\n",
                    cpu.median, cpu.worst);
        std::printf("real-time factor, transcribe wall time:     median %.3f   worst %.3f\n",
                    wall.median, wall.worst);
        std::printf("(%d runs each, one core)\n", runs);
        std::printf("word error rate %.2f: \"%s\"\n",
                    SpeechClips::wordErrorRate(QString::fromUtf8(text), heard), qPrintable(heard));
        if (decoded != heard)
            std::printf("the decoder alone heard: \"%s\"\n", qPrintable(decoded));
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "failed: %s\n", failure.what());
        return 1;
    }
    return 0;
}
