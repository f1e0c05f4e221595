// Real-time factor of the system recogniser (PocketSphinx with the mathematics phrase model) on
// a 5-second clip spoken by espeak-ng, with the whole process held to one core: the time from
// the start of a transcription to its text, divided by 5 seconds. The model is loaded first
// (`prepare`), unmeasured, as the application does before it uses the recogniser. Prints the
// median and worst of 10 runs.
#include "Speech/MathVocabulary.h"
#include "Speech/SystemSpeechTranscriber.h"
#include "Support/SpeechClips.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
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
    while (!ended)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return *value;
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

        std::vector<double> factors;
        QString heard;
        for (int i = 0; i < runs; ++i) {
            timer.restart();
            heard = run(app, transcriber.transcribe(clip, {}));
            factors.push_back(timer.nsecsElapsed() / 1e9 / seconds);
        }
        std::sort(factors.begin(), factors.end());
        std::printf("real-time factor: median %.3f   worst %.3f   (%d runs, one core)\n",
                    factors[factors.size() / 2], factors.back(), runs);
        std::printf("word error rate %.2f: \"%s\"\n",
                    SpeechClips::wordErrorRate(QString::fromUtf8(text), heard), qPrintable(heard));
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "failed: %s\n", failure.what());
        return 1;
    }
    return 0;
}
