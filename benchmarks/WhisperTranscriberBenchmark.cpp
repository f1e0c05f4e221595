// The Whisper transcriber's overhead over the runtime: load time and transcription of a 5 s and
// an 8 s clip with random models of the base and small shapes at 4 and 8 threads, each measured
// once straight on WhisperContext and once through WhisperTranscriber with the same decoding
// settings (no temperature fallbacks, so a random model's work is the same every run). The model
// files come from WhisperRuntimeBenchmark --write-model. Usage: WhisperTranscriberBenchmark
// [base|small ...]
#include "Speech/TranscriberError.h"
#include "Speech/WhisperTranscriber.h"
#include "Support/NetworkSession.h"

#include "BenchmarkTiming.h"
#include "WhisperContext.h"
#include "WhisperGemm.h"
#include "WhisperOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Runs the event loop until the task has ended; failures end the benchmark.
template<typename T> void await(QCoro::Task<T> task)
{
    bool done = false;
    Async::detach([&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
            std::exit(1);
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QCoro::Task<> transcribeOnce(WhisperTranscriber &transcriber, std::vector<float> audio)
{
    try {
        co_await transcriber.transcribe(std::move(audio), {});
    } catch (const TranscriberError &) {
        // A random model may decode nothing; the work was done all the same.
    }
}

template<typename F> double bestOf(int runs, F &&body)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = secondsNow();
        body();
        best = std::min(best, secondsNow() - start);
    }
    return best;
}

void benchmark(const QString &shape, const QString &variant, const QDir &base)
{
    const QString path = *WhisperTranscriber::modelFile(variant, base.path());
    QDir().mkpath(QFileInfo(path).path());
    const QString writer
        = QDir(QCoreApplication::applicationDirPath()).filePath("WhisperRuntimeBenchmark");
    if (QProcess::execute(writer, {"--write-model", shape, path}) != 0) {
        std::fprintf(stderr, "cannot write the %s model with %s\n", qPrintable(shape),
                     qPrintable(writer));
        std::exit(1);
    }
    std::printf("\n== %s-shaped model as \"%s\"\n", qPrintable(shape), qPrintable(variant));
    std::printf("%7s %-8s %8s %10s %10s\n", "threads", "via", "load s", "5 s clip", "8 s clip");
    const auto audio5 = speechLikeAudio(5.0);
    const auto audio8 = speechLikeAudio(8.0);
    const auto options = WhisperTranscriber::transcriptionOptions("en", 0, std::nullopt, nullptr);
    for (int threads : {4, 8}) {
        std::unique_ptr<Whisper::WhisperContext> context;
        const double runtimeLoad = bestOf(3, [&] {
            context.reset();
            context = std::make_unique<Whisper::WhisperContext>(
                QFile::encodeName(path).toStdString(), threads);
        });
        // The hub is unreachable, so the file in place is used: the load is the adapter's own
        // work plus one refused connection.
        ModelDownloader::Options hub;
        hub.hub = QUrl("http://127.0.0.1:9");
        hub.allowsLoopbackHttp = true;
        WhisperTranscriber::Options transcriberOptions;
        transcriberOptions.downloader
            = std::make_shared<ModelDownloader>(NetworkSession::make(), hub);
        const auto makeTranscriber = [&] {
            return std::make_unique<WhisperTranscriber>(variant, std::nullopt, threads, base.path(),
                                                        transcriberOptions);
        };
        std::unique_ptr<WhisperTranscriber> loaded;
        const double adapterLoad = bestOf(3, [&] {
            loaded.reset();
            loaded = makeTranscriber();
            await(loaded->load());
        });
        // The hub check alone (the download step every load runs; here a refused connection
        // and the file in place), which is network time, not the adapter's work.
        const double hubCheck = bestOf(3, [&] {
            await(transcriberOptions.downloader->download(QFileInfo(path).fileName(),
                                                          QFileInfo(path).path(), {}, {}));
        });
        WhisperTranscriber &transcriber = *loaded;
        transcriber.setTemperatureFallbackCount(0);

        // Runtime and adapter runs alternate, so a busy machine disturbs both alike; the best
        // run of each is kept. "Added" is the adapter's wall time minus the runtime's own
        // pipeline time of the same call: the adapter's cost, whatever else the machine does.
        double runtimeBest[2] = {1e30, 1e30}, adapterBest[2] = {1e30, 1e30};
        double added[2] = {1e30, 1e30}, pipeline[2] = {0, 0};
        const std::vector<float> *clips[2] = {&audio5, &audio8};
        for (int run = 0; run < 3; ++run)
            for (int clip = 0; clip < 2; ++clip) {
                runtimeBest[clip]
                    = std::min(runtimeBest[clip],
                               bestOf(1, [&] { context->transcribe(*clips[clip], options); }));
                const double wall
                    = bestOf(1, [&] { await(transcribeOnce(transcriber, *clips[clip])); });
                adapterBest[clip] = std::min(adapterBest[clip], wall);
                const double own = transcriber.lastTimings()->total;
                if (wall - own < added[clip]) {
                    added[clip] = wall - own;
                    pipeline[clip] = own;
                }
            }
        std::printf("%7d %-8s %8.2f %10.3f %10.3f\n", threads, "runtime", runtimeLoad,
                    runtimeBest[0], runtimeBest[1]);
        std::printf("%7d %-8s %8.2f %10.3f %10.3f\n", threads, "adapter", adapterLoad,
                    adapterBest[0], adapterBest[1]);
        std::printf("%7d %-8s %7.1f%% %9.1f%% %9.1f%%\n", threads, "ratio",
                    100 * (adapterLoad / runtimeLoad - 1),
                    100 * (adapterBest[0] / runtimeBest[0] - 1),
                    100 * (adapterBest[1] / runtimeBest[1] - 1));
        std::printf("%7d %-8s %5.0f ms %7.1f ms %7.1f ms  (%.2f%% and %.2f%% of the pipeline; "
                    "load: hub check %.0f ms)\n",
                    threads, "added", (adapterLoad - hubCheck - runtimeLoad) * 1000,
                    added[0] * 1000, added[1] * 1000, 100 * added[0] / pipeline[0],
                    100 * added[1] / pipeline[1], hubCheck * 1000);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Whisper::WhisperGemm::boundSpinning(argv);
    QCoreApplication app(argc, argv);
    Whisper::WhisperOps::useSingleThreadedBlas();
    QStringList shapes = app.arguments().mid(1);
    if (shapes.isEmpty())
        shapes = {"base", "small"};
    QTemporaryDir base;
    std::printf("Seconds, the best of three runs; sample length 224 tokens, "
                "no temperature fallbacks.\n");
    for (const QString &shape : shapes)
        benchmark(shape,
                  shape == "small" ? WhisperTranscriber::defaultModel
                                   : WhisperTranscriber::fallbackModel,
                  QDir(base.path()));
    return 0;
}
