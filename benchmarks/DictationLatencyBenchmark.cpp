// Key release → text in the field, for an 8 s clip, through the real parlo executable: a random
// model with the shape of Whisper base.en recognises (what it hears is noise, the time is the
// product's), a stand-in of the vendor service on 127.0.0.1 answers at once as the formatter,
// and the text goes into another application's text field. Run it in the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/DictationLatencyBenchmark [RUNS]
//
// The random model never picks the end of the text: every transcription decodes the full 224
// tokens of its window, and its repetitions send it through the temperature fallbacks too. The
// recogniser's share of each run is read from the application's history and printed beside it.
#include "BenchmarkTiming.h"
#include "Speech/WhisperTranscriber.h"
#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"
#include "Support/DictationDesktop.h"
#include "Support/FakeParloServer.h"
#include "Support/PulseTesting.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

using namespace DictationDesktop;

namespace {

const QString formatted = QStringLiteral("The derivative of $x^2$ is $2x$.");
// A loaded model answers well within this, even on a busy machine.
constexpr auto arrivalLimit = std::chrono::seconds(90);
// A press in the first moments after the start is refused (nothing arrives); the first
// dictation after that, cold, took 13 s on a busy machine.
constexpr auto warmUpLimit = std::chrono::seconds(45);
constexpr int warmUpAttempts = 5;

bool writeRandomBaseModel(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QStringLiteral(PARLO_BINARY_DIR "/benchmarks/WhisperRuntimeBenchmark"),
                 {QStringLiteral("--write-model"), QStringLiteral("base"), path});
    if (!writer.waitForFinished(120000)) {
        writer.kill();
        writer.waitForFinished(3000);
        return false;
    }
    return writer.exitCode() == 0;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

class Bench
{
public:
    explicit Bench(TesselSettings settings) : parlo(served(std::move(settings))) { }
    ~Bench() { KeychainStore::saveSessionToken(std::nullopt); }
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    int fail(const QString &why)
    {
        QStringList paths;
        for (const auto &request : server.received())
            paths << request.method + QLatin1Char(' ') + request.path;
        std::fprintf(stderr,
                     "DictationLatencyBenchmark: %s\nrequests: %s\nfield: %s\nparlo %s, its "
                     "output:\n%s\n",
                     qPrintable(why), qPrintable(paths.join(QStringLiteral(", "))),
                     qPrintable(target.text(QStringLiteral("text")).value_or(QStringLiteral("?"))),
                     parlo.running() ? "running" : "not running",
                     qPrintable((output + parlo.output()).right(6000)));
        return 1;
    }

    // Holds the talk key while the clip plays, lets it go and waits until one more copy of the
    // formatted text is in the field; the milliseconds from the release, or none.
    std::optional<double> dictate(const std::vector<int16_t> &clip,
                                  std::chrono::milliseconds limit = arrivalLimit)
    {
        keyboard.rightControl(true);
        const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
        keyboard.rightControl(false);
        const auto released = SteadyClock::now();
        if (!played)
            return std::nullopt;
        const bool came = PulseTesting::waitUntil(
            [&] {
                return target.text(QStringLiteral("text")).value_or(QString()).count(formatted)
                    > arrived;
            },
            limit);
        const double ms = millisecondsSince(released);
        // Drained as it comes, so the application never waits on a full pipe.
        output += parlo.output();
        if (!came)
            return std::nullopt;
        ++arrived;
        return ms;
    }

    // The record of the latest dictation once it is written (10 s at most).
    std::optional<DictationRecord> latestRecord()
    {
        DictationRecords records;
        PulseTesting::waitUntil(
            [&] {
                records = HistoryStore(parlo.dataFolder()).load();
                return records.size() >= arrived;
            },
            std::chrono::seconds(10));
        if (records.size() < arrived)
            return std::nullopt;
        return records.front();
    }

    // The settings pointed at this bench's service, the formatter's answer queued for every run.
    TesselSettings served(TesselSettings settings)
    {
        settings.serverURLOverride = server.baseURL().toString();
        const auto answer = FakeParloServer::completion(QString::fromUtf8(
            modelAnswer({QStringLiteral("The derivative of "), QStringLiteral("x^2"),
                         QStringLiteral(" is "), QStringLiteral("2x"), QStringLiteral(".")})));
        for (int i = 0; i < 200; ++i)
            server.enqueue(QStringLiteral("/v1/complete"), answer);
        return settings;
    }

    FakeParloServer server;
    Keyboard keyboard;
    TargetWindow target;
    ParloProcess parlo;
    int arrived = 0;
    QString output;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;

    TesselSettings settings;
    settings.talkKey = HotkeyKey::rightControl;
    settings.hasCompletedOnboarding = true;
    settings.whisperModel = WhisperTranscriber::fallbackModel; // base.en
    settings.instantPlainProse = false;
    settings.shareDictations = false;
    settings.syncAcrossMacs = false;
    const QString email = QStringLiteral("benchmark@example.com");
    settings.accountEmail = email;

    Bench bench(settings);
    if (!KeychainStore::saveSessionToken(bench.server.signIn(email)))
        return bench.fail(QStringLiteral("the session token could not be stored (no keyring?)"));
    const std::optional<QString> model
        = WhisperTranscriber::modelFile(settings.whisperModel, bench.parlo.modelFolder());
    if (!model || !writeRandomBaseModel(*model))
        return bench.fail(QStringLiteral("the random model could not be written"));

    // Eight seconds: the sentence, then silence.
    std::vector<int16_t> clip = spokenClip(QStringLiteral("the derivative of x squared is two x"));
    clip.resize(8 * 16000, 0);

    if (!bench.keyboard.connected() || !bench.target.ready())
        return bench.fail(QStringLiteral("the desktop or the target window did not start"));
    const auto launched = SteadyClock::now();
    if (!bench.parlo.start())
        return bench.fail(QStringLiteral("parlo did not start"));
    if (!bench.target.focus(QStringLiteral("text")))
        return bench.fail(QStringLiteral("the text field did not get the focus"));

    // The application shows whether its model is ready only in its windows and menu, none of
    // which a log-in start opens, so dictations are tried until one arrives; that one loads the
    // formula renderer too and is not counted.
    PulseTesting::waitUntil([] { return false; }, std::chrono::seconds(3));
    bool ready = false;
    for (int attempt = 1; attempt <= warmUpAttempts && !ready; ++attempt) {
        const std::optional<double> ms = bench.dictate(clip, warmUpLimit);
        if (ms)
            std::printf("warm-up (attempt %d, %.1f s after the start): %.0f ms\n", attempt,
                        millisecondsSince(launched) / 1000, *ms);
        else
            std::printf("warm-up attempt %d: nothing arrived within %lld s\n", attempt,
                        qlonglong(warmUpLimit.count()));
        std::fflush(stdout);
        ready = ms.has_value();
    }
    if (!ready)
        return bench.fail(QStringLiteral("no dictation arrived"));

    std::vector<double> totals, recognising, rest;
    for (int run = 1; run <= runs; ++run) {
        // The previous dictation's record is written and the clipboard handed back.
        if (!bench.latestRecord())
            return bench.fail(QStringLiteral("the previous dictation was not recorded"));
        PulseTesting::waitUntil([] { return false; }, std::chrono::milliseconds(500));
        const std::optional<double> ms = bench.dictate(clip);
        if (!ms)
            return bench.fail(QStringLiteral("run %1: nothing arrived").arg(run));
        const std::optional<DictationRecord> record = bench.latestRecord();
        if (!record)
            return bench.fail(QStringLiteral("run %1 was not recorded").arg(run));
        const double transcribeMs = record->transcribeSeconds * 1000;
        totals.push_back(*ms);
        recognising.push_back(transcribeMs);
        rest.push_back(*ms - transcribeMs);
        std::printf("run %d: %.0f ms (recogniser %.0f ms, %lld characters of transcript; "
                    "formatter %.0f ms)\n",
                    run, *ms, transcribeMs, qlonglong(record->transcript.size()),
                    record->formatSeconds * 1000);
        std::fflush(stdout);
    }

    std::printf("key release -> text in the field, 8 s clip, random base.en model, instant "
                "formatter, %d runs: median %.0f ms, 95th percentile %.0f ms; of which the "
                "recogniser: median %.0f ms, 95th percentile %.0f ms; the rest: median %.0f ms, "
                "95th percentile %.0f ms\n",
                runs, percentile(totals, 0.5), percentile(totals, 0.95),
                percentile(recognising, 0.5), percentile(recognising, 0.95), percentile(rest, 0.5),
                percentile(rest, 0.95));
    return 0;
}
