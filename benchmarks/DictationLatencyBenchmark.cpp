// Key release → text in the field through the real parlo executable, for a spoken sentence: a
// speaking random model with the shape of Whisper base.en (it decodes the clip's own sentence and
// then the end of text, costing what a real model costs per window and per token) recognises,
// a stand-in of the vendor service on 127.0.0.1 answers at once as the formatter, and the text
// goes into another application's text field. Run it in the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/DictationLatencyBenchmark [RUNS [THREADS ...]]
//
// Two cases, alternating: the key is released right after the last word, and after a pause of a
// second. The application runs on the first THREADS processors (8, 4 and 2 by default), as on a
// machine with that many, and its recogniser uses them all. Per run the recogniser's share comes
// from the application's history, the decoded tokens from the transcript (one token per word,
// then the end of text); the same clip through the runtime in this process, on as many
// processors, gives its encoding and decoding time and its fallbacks. A third case starts the
// application afresh for each run (a quarter as many, at least three) and times its first
// dictation once the model is loaded, the first result of the process.
#include "BenchmarkTiming.h"
#include "Speech/IncrementalTranscription.h"
#include "Speech/MathVocabulary.h"
#include "Speech/WhisperTranscriber.h"
#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"
#include "Support/DictationDesktop.h"
#include "Support/FakeParloServer.h"
#include "Support/PulseTesting.h"

#include "WhisperContext.h"
#include "WhisperProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sched.h>

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;

namespace {

// A loaded model answers well within this, even on a busy machine.
constexpr auto arrivalLimit = std::chrono::seconds(90);
// A press in the first moments after the start is refused (nothing arrives).
constexpr auto warmUpLimit = std::chrono::seconds(45);
constexpr int warmUpAttempts = 5;

struct Case
{
    const char *name;
    double pauseSeconds; // between the last word and the release
};
const Case cases[] = {{"speech until release", 0.0}, {"1 s pause before release", 1.0}};

bool writeSpeakingModel(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QStringLiteral(PARLO_BINARY_DIR "/benchmarks/WhisperRuntimeBenchmark"),
                 {QStringLiteral("--write-model"), QStringLiteral("base"), path,
                  QStringLiteral("f16"), QStringLiteral("--says"), heard,
                  QStringLiteral("--prompt"), MathVocabulary::prompt({})});
    if (!writer.waitForFinished(180000)) {
        writer.kill();
        writer.waitForFinished(3000);
        return false;
    }
    return writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
}

std::vector<float> floatsOf(const std::vector<int16_t> &clip)
{
    std::vector<float> samples(clip.size());
    std::transform(clip.begin(), clip.end(), samples.begin(),
                   [](int16_t sample) { return float(sample) / 32768.0f; });
    return samples;
}

constexpr size_t frameSamples = 320; // the 20 ms frames of the recording's energy measure

// The clip up to the end of its last loud frame, then `pauseSeconds` of silence.
std::vector<int16_t> endingAfter(std::vector<int16_t> clip, double pauseSeconds)
{
    const std::vector<float> energies
        = IncrementalTranscription::frameEnergy(floatsOf(clip), 0, clip.size());
    const float threshold = IncrementalTranscription::silenceThreshold(energies);
    const auto lastLoud = std::find_if(energies.rbegin(), energies.rend(),
                                       [threshold](float e) { return !(e < threshold); });
    clip.resize(std::min(clip.size(), size_t(energies.rend() - lastLoud) * frameSamples));
    clip.resize(clip.size() + size_t(pauseSeconds * 16000), 0);
    return clip;
}

// The longest run of quiet frames between the first and the last loud one, in seconds.
double longestInnerPause(const std::vector<int16_t> &clip)
{
    const std::vector<float> energies
        = IncrementalTranscription::frameEnergy(floatsOf(clip), 0, clip.size());
    const float threshold = IncrementalTranscription::silenceThreshold(energies);
    size_t longest = 0, run = 0;
    bool spoken = false;
    for (const float energy : energies) {
        const bool loud = !(energy < threshold);
        if (loud) {
            longest = spoken ? std::max(longest, run) : longest;
            spoken = true;
        }
        run = loud ? 0 : run + 1;
    }
    return double(longest * frameSamples) / 16000;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// The first `count` processors this thread may use, or none when it may use fewer.
std::optional<cpu_set_t> firstProcessors(int count)
{
    cpu_set_t allowed, first;
    CPU_ZERO(&first);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < count)
        return std::nullopt;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &first);
            ++taken;
        }
    return first;
}

struct Figures
{
    std::vector<double> total, recogniser, application;
    std::vector<qsizetype> tokens;
};

class Bench
{
public:
    Bench(TesselSettings settings, int processors) : parlo(served(std::move(settings)))
    {
        parlo.setProcessors(processors);
    }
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
        const auto completion = FakeParloServer::completion(QString::fromUtf8(modelAnswer(answer)));
        for (int i = 0; i < 400; ++i)
            server.enqueue(QStringLiteral("/v1/complete"), completion);
        return settings;
    }

    FakeParloServer server;
    Keyboard keyboard;
    TargetWindow target;
    ParloProcess parlo;
    int arrived = 0;
    QString output;
};

void printFigures(int threads, const Case &kind, const Figures &figures)
{
    const auto [fewest, most] = std::minmax_element(figures.tokens.begin(), figures.tokens.end());
    std::printf("%d threads, %s, %zu runs: key release -> text median %.0f ms, p95 %.0f ms; "
                "recogniser median %.0f ms, p95 %.0f ms; application median %.0f ms, p95 %.0f ms; "
                "decoded tokens per run %lld-%lld (words and the end of text)\n",
                threads, kind.name, figures.total.size(), percentile(figures.total, 0.5),
                percentile(figures.total, 0.95), percentile(figures.recogniser, 0.5),
                percentile(figures.recogniser, 0.95), percentile(figures.application, 0.5),
                percentile(figures.application, 0.95), qlonglong(*fewest), qlonglong(*most));
}

// The clip through the runtime in this process, on `threads` processors, with the
// application's decoding settings: medians of three after one unmeasured run.
void runtimeAlone(const QString &model, int threads, const Case &kind,
                  const std::vector<int16_t> &clip)
{
    const std::optional<cpu_set_t> first = firstProcessors(threads);
    cpu_set_t original;
    if (!first || ::sched_getaffinity(0, sizeof original, &original) != 0)
        return;
    ::sched_setaffinity(0, sizeof *first, &*first); // the pool's workers inherit it
    {
        Whisper::WhisperContext context(QFile::encodeName(model).toStdString(), threads);
        const Whisper::WhisperDecodingOptions options = WhisperTranscriber::transcriptionOptions(
            QStringLiteral("en"), 2, MathVocabulary::prompt({}), &context.tokenizer());
        const std::vector<float> samples = floatsOf(clip);
        context.transcribe(samples, options);
        std::vector<double> encoding, decoding, total;
        Whisper::WhisperTimings last;
        std::string text;
        for (int i = 0; i < 3; ++i) {
            const Whisper::WhisperResult result = context.transcribe(samples, options).at(0);
            last = result.timings;
            text = result.text;
            encoding.push_back(last.encoding * 1000);
            decoding.push_back(last.decodingLoop * 1000);
            total.push_back(last.fullPipeline * 1000);
        }
        std::printf("%d threads, %s, the runtime alone on the clip (%.2f s): encoding %.0f ms, "
                    "decoding %.0f ms, whole %.0f ms; %d decoded tokens and the end of text, %d "
                    "fallbacks; \"%s\"\n",
                    threads, kind.name, double(samples.size()) / 16000, percentile(encoding, 0.5),
                    percentile(decoding, 0.5), percentile(total, 0.5), last.decodedTokens,
                    last.fallbacks, text.c_str());
    }
    ::sched_setaffinity(0, sizeof original, &original);
}

// Bytes the process has read so far (rchar of /proc/PID/io), or 0.
qint64 bytesRead(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

// Installs the model, starts the application and waits for the desktop; a failure's text.
std::optional<QString> prepare(Bench &bench, const TesselSettings &settings, const QString &model)
{
    if (!KeychainStore::saveSessionToken(bench.server.signIn(*settings.accountEmail)))
        return QStringLiteral("the session token could not be stored (no keyring?)");
    const std::optional<QString> installed
        = WhisperTranscriber::modelFile(settings.whisperModel, bench.parlo.modelFolder());
    if (!installed || !QDir().mkpath(QFileInfo(*installed).path())
        || !QFile::copy(model, *installed))
        return QStringLiteral("the speaking model could not be installed");
    if (!bench.keyboard.connected() || !bench.target.ready())
        return QStringLiteral("the desktop or the target window did not start");
    if (!bench.parlo.start())
        return QStringLiteral("parlo did not start");
    if (!bench.target.focus(QStringLiteral("text")))
        return QStringLiteral("the text field did not get the focus");
    return std::nullopt;
}

// The first dictation of a fresh start, once the model is loaded (the process has read at least
// the model file's bytes, then a second for the load's warm-up pass), at least three seconds
// after the start, and nothing else was dictated: key release to text and the recogniser's
// share, in ms.
std::optional<std::pair<double, double>> firstDictation(int threads, const TesselSettings &settings,
                                                        const QString &model,
                                                        const std::vector<int16_t> &clip)
{
    Bench bench(settings, threads);
    const auto started = SteadyClock::now();
    if (const std::optional<QString> failure = prepare(bench, settings, model)) {
        bench.fail(*failure);
        return std::nullopt;
    }
    const qint64 modelBytes = QFileInfo(model).size();
    if (!PulseTesting::waitUntil([&] { return bytesRead(bench.parlo.processId()) >= modelBytes; },
                                 std::chrono::seconds(60))) {
        bench.fail(QStringLiteral("the model was not read within 60 s"));
        return std::nullopt;
    }
    // The load's warm-up pass, and the first seconds after a start, in which a press is refused.
    PulseTesting::waitUntil([] { return false; }, std::chrono::seconds(1));
    PulseTesting::waitUntil([&] { return millisecondsSince(started) > 3000; },
                            std::chrono::seconds(3));
    const std::optional<double> ms = bench.dictate(clip);
    const std::optional<DictationRecord> record = ms ? bench.latestRecord() : std::nullopt;
    if (!record || record->transcript != heard) {
        bench.fail(QStringLiteral("the first dictation after the start %1")
                       .arg(record ? QStringLiteral("heard \"%1\"").arg(record->transcript)
                                   : QStringLiteral("did not arrive")));
        return std::nullopt;
    }
    return std::pair {*ms, record->transcribeSeconds * 1000};
}

// The two cases, alternating, in one start of the application after a warm-up dictation.
int laterDictations(int threads, int runs, const TesselSettings &settings, const QString &model,
                    const std::vector<std::vector<int16_t>> &clips, std::vector<Figures> &figures)
{
    Bench bench(settings, threads);
    const auto launched = SteadyClock::now();
    if (const std::optional<QString> failure = prepare(bench, settings, model))
        return bench.fail(*failure);

    // The application shows whether its model is ready only in its windows and menu, none of
    // which a log-in start opens, so dictations are tried until the model hears one (before, the
    // stand-in recogniser answers or a press is refused); that one loads the formula renderer
    // too and is not counted.
    PulseTesting::waitUntil([] { return false; }, std::chrono::seconds(3));
    bool ready = false;
    for (int attempt = 1; attempt <= warmUpAttempts && !ready; ++attempt) {
        const std::optional<double> ms = bench.dictate(clips.back(), warmUpLimit);
        const std::optional<DictationRecord> record = ms ? bench.latestRecord() : std::nullopt;
        ready = record && record->transcript == heard;
        if (ms)
            std::printf("%d threads: warm-up (attempt %d, %.1f s after the start): %.0f ms, "
                        "heard \"%s\"\n",
                        threads, attempt, millisecondsSince(launched) / 1000, *ms,
                        record ? qPrintable(record->transcript) : "?");
        else
            std::printf("%d threads: warm-up attempt %d: nothing arrived within %lld s\n", threads,
                        attempt, qlonglong(warmUpLimit.count()));
        std::fflush(stdout);
    }
    if (!ready)
        return bench.fail(QStringLiteral("no dictation arrived"));

    figures.assign(std::size(cases), {});
    for (int run = 1; run <= runs; ++run) {
        for (size_t c = 0; c < std::size(cases); ++c) {
            // The previous dictation's record is written and the clipboard handed back.
            if (!bench.latestRecord())
                return bench.fail(QStringLiteral("the previous dictation was not recorded"));
            PulseTesting::waitUntil([] { return false; }, std::chrono::milliseconds(500));
            const std::optional<double> ms = bench.dictate(clips[c]);
            if (!ms)
                return bench.fail(QStringLiteral("run %1 (%2): nothing arrived")
                                      .arg(run)
                                      .arg(QLatin1String(cases[c].name)));
            const std::optional<DictationRecord> record = bench.latestRecord();
            if (!record)
                return bench.fail(QStringLiteral("run %1 was not recorded").arg(run));
            if (record->transcript != heard)
                return bench.fail(
                    QStringLiteral("run %1 heard \"%2\"").arg(run).arg(record->transcript));
            const double transcribeMs = record->transcribeSeconds * 1000;
            const qsizetype tokens = record->transcript.split(u' ', Qt::SkipEmptyParts).size() + 1;
            figures[c].total.push_back(*ms);
            figures[c].recogniser.push_back(transcribeMs);
            figures[c].application.push_back(*ms - transcribeMs);
            figures[c].tokens.push_back(tokens);
            std::printf("%d threads, run %d, %s: %.0f ms (recogniser %.0f ms, %lld tokens; "
                        "formatter %.0f ms)\n",
                        threads, run, cases[c].name, *ms, transcribeMs, qlonglong(tokens),
                        record->formatSeconds * 1000);
            std::fflush(stdout);
        }
    }
    return 0;
}

int measure(int threads, int runs, const TesselSettings &settings, const QString &model,
            const std::vector<std::vector<int16_t>> &clips)
{
    std::vector<Figures> figures;
    if (const int failed = laterDictations(threads, runs, settings, model, clips, figures))
        return failed;
    for (size_t c = 0; c < std::size(cases); ++c)
        printFigures(threads, cases[c], figures[c]);

    // The first dictation after a start, speech until release: a fresh start for each.
    const int starts = std::max(3, runs / 4);
    std::vector<double> first, firstRecogniser;
    for (int start = 1; start <= starts; ++start) {
        const auto figure = firstDictation(threads, settings, model, clips.front());
        if (!figure)
            return 1;
        first.push_back(figure->first);
        firstRecogniser.push_back(figure->second);
        std::printf("%d threads, start %d, first dictation: %.0f ms (recogniser %.0f ms)\n",
                    threads, start, figure->first, figure->second);
        std::fflush(stdout);
    }
    const double later = percentile(figures.front().total, 0.5);
    std::printf("%d threads, first dictation after start, %zu starts: key release -> text median "
                "%.0f ms, p95 %.0f ms (later dictations: median %.0f ms, %+.0f ms); recogniser "
                "median %.0f ms\n",
                threads, first.size(), percentile(first, 0.5), percentile(first, 0.95), later,
                percentile(first, 0.5) - later, percentile(firstRecogniser, 0.5));

    for (size_t c = 0; c < std::size(cases); ++c)
        runtimeAlone(model, threads, cases[c], clips[c]);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Whisper::WhisperGemm::boundSpinning(argv);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    std::vector<int> threadCounts;
    for (int i = 2; i < argc; ++i)
        threadCounts.push_back(std::max(1, std::atoi(argv[i])));
    if (threadCounts.empty())
        threadCounts = {8, 4, 2};

    TesselSettings settings;
    settings.talkKey = HotkeyKey::rightControl;
    settings.hasCompletedOnboarding = true;
    settings.whisperModel = WhisperTranscriber::fallbackModel; // base.en
    settings.instantPlainProse = false;
    settings.shareDictations = false;
    settings.syncAcrossMacs = false;
    settings.accountEmail = QStringLiteral("benchmark@example.com");

    const QTemporaryDir folder;
    const QString model = folder.filePath(QStringLiteral("speaking-base.bin"));
    if (!writeSpeakingModel(model)) {
        std::fprintf(stderr, "DictationLatencyBenchmark: the speaking model was not written\n");
        return 1;
    }
    const std::vector<int16_t> speech = spokenClip(spoken);
    std::vector<std::vector<int16_t>> clips;
    for (const Case &kind : cases)
        clips.push_back(endingAfter(speech, kind.pauseSeconds));
    std::printf("clip: \"%s\", %.2f s from the key press to the last word (0.5 s before the "
                "first), longest pause between words %.2f s\n",
                qPrintable(spoken), double(clips.front().size()) / 16000,
                longestInnerPause(clips.front()));
    std::fflush(stdout);

    for (const int threads : threadCounts) {
        if (!firstProcessors(threads)) {
            std::printf("%d threads: this machine offers fewer processors; skipped\n", threads);
            continue;
        }
        if (const int failed = measure(threads, runs, settings, model, clips))
            return failed;
    }
    return 0;
}
