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
// dictation once the model is ready, the first result of the process.
//
// Every press waits for the application's own ready state (the debug line its model of the speech
// recogniser writes when it turns ready, the state its press check reads); a refused press
// (its debug line) or one that brings nothing is reported and the measurement goes on. Per run the
// application's recogniser lines give its phases (mel, encoder, cross-attention keys and values,
// decoding), so the encoder inside the application stands beside the same encoder run back to back
// in this process.
#include "BenchmarkTiming.h"
#include "LatencyFigures.h"
#include "ProcessCpu.h"
#include "RuntimeInProcess.h"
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
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <sched.h>

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using namespace LatencyFigures;

namespace {

// A loaded model answers well within this, even on a busy machine.
constexpr auto arrivalLimit = std::chrono::seconds(90);
// Building the recogniser after a start, on a busy machine too.
constexpr auto readyLimit = std::chrono::seconds(180);
// The application's debug lines: presses are taken from here, a press was refused (with the
// sentence the user sees), and one recognition's phases.
const QString readyLine = QStringLiteral("presses are taken: the speech model is ready");
const QRegularExpression refusedLine(QStringLiteral("a press was refused: ([^\n]*)"));
const QRegularExpression phasesLine(QStringLiteral(
    "recognised in ([0-9.]+) ms: mel ([0-9.]+), encoder ([0-9.]+), keys and values ([0-9.]+), "
    "decoding ([0-9.]+) ms, [0-9]+ tokens, [0-9]+ fallbacks, ([0-9]+) page faults"));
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

// What became of one press.
struct Outcome
{
    std::optional<double> ms; // from the release until the text was in the field
    std::optional<QString> refused; // the application's sentence, when it refused the press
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

    // Drained as it comes, so the application never waits on a full pipe.
    void drain() { output += parlo.output(); }

    // Waits until the application takes presses; false when it did not within `limit` or ended.
    bool waitForReady(std::chrono::milliseconds limit)
    {
        return PulseTesting::waitUntil(
                   [&] {
                       drain();
                       return output.contains(readyLine) || !parlo.running();
                   },
                   limit)
            && parlo.running();
    }

    // The phases of the latest recognition the application reported after the latest release,
    // waiting a moment for its line; none when the release needed no recognition.
    std::optional<Phases> releasePhases()
    {
        const qsizetype from = releasedAt;
        std::optional<Phases> found;
        PulseTesting::waitUntil(
            [&] {
                drain();
                auto matches = phasesLine.globalMatch(output, from);
                while (matches.hasNext()) {
                    const QRegularExpressionMatch m = matches.next();
                    found = Phases {m.captured(1).toDouble(), m.captured(2).toDouble(),
                                    m.captured(3).toDouble(), m.captured(4).toDouble(),
                                    m.captured(5).toDouble(), m.captured(6).toDouble()};
                }
                return found.has_value();
            },
            std::chrono::seconds(1));
        return found;
    }

    // The application's refusal of the press made when `output` was `from` long, if any.
    std::optional<QString> refusalSince(qsizetype from) const
    {
        const QRegularExpressionMatch m = refusedLine.match(output, from);
        return m.hasMatch() ? std::optional(m.captured(1)) : std::nullopt;
    }

    // Holds the talk key while the clip plays, lets it go and waits until one more copy of the
    // formatted text is in the field (the milliseconds from the release) or the application
    // says it refused the press.
    Outcome dictate(const std::vector<int16_t> &clip,
                    std::chrono::milliseconds limit = arrivalLimit)
    {
        drain();
        const qsizetype pressedAt = output.size();
        const qsizetype fieldLength
            = target.text(QStringLiteral("text")).value_or(QString()).size();
        keyboard.rightControl(true);
        const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
        keyboard.rightControl(false);
        const auto released = SteadyClock::now();
        const ThreadTimes atRelease = threadTimes(parlo.processId());
        // Recognitions the application reports after this are those of the release; one made
        // while the key was held (in a pause) may already have done the work.
        drain();
        releasedAt = output.size();
        if (!played)
            return {};
        // The target says when its field changes: polling it would take processor time from
        // the recogniser on the same processors.
        bool came = false;
        const QDeadlineTimer deadline(limit);
        const auto stop = [&] {
            drain();
            return bool(refusalSince(pressedAt)) || !parlo.running();
        };
        for (qsizetype length = fieldLength; !came && !deadline.hasExpired();) {
            const std::optional<QString> now = target.textOnceChanged(
                length, std::chrono::milliseconds(deadline.remainingTime()), stop);
            if (!now)
                break;
            came = now->count(formatted) > arrived;
            length = now->size();
        }
        const double ms = millisecondsSince(released);
        lastBusy = busyBetween(atRelease, threadTimes(parlo.processId()));
        drain();
        if (!came)
            return {std::nullopt, refusalSince(pressedAt)};
        ++arrived;
        return {ms, std::nullopt};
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
    qsizetype releasedAt = 0; // the length of `output` at the latest release
    Busy lastBusy; // the application's threads from the latest release until the text came
};

// Why a press counts as refused or lost.
QString whyLost(const Outcome &outcome, const std::optional<DictationRecord> &record)
{
    if (outcome.refused)
        return QStringLiteral("refused (\"%1\")").arg(*outcome.refused);
    if (!outcome.ms)
        return QStringLiteral("lost (nothing arrived)");
    if (record)
        return QStringLiteral("lost (heard \"%1\")").arg(record->transcript);
    return QStringLiteral("lost (not recorded)");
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

struct FirstDictation
{
    double total = 0, recogniser = 0; // ms
    std::optional<Phases> phases;
    Stages stages;
    Busy busy;
};

// The first dictation of a fresh start, as soon as the application takes presses and nothing
// else was dictated: none when the press brought nothing (said why), and a failure to start
// is an error.
std::optional<FirstDictation> firstDictation(int threads, int start, const TesselSettings &settings,
                                             const QString &model, const std::vector<int16_t> &clip,
                                             bool &failed)
{
    Bench bench(settings, threads);
    const auto launched = SteadyClock::now();
    if (const std::optional<QString> failure = prepare(bench, settings, model)) {
        failed = bench.fail(*failure) != 0;
        return std::nullopt;
    }
    if (!bench.waitForReady(readyLimit)) {
        failed = bench.fail(
            QStringLiteral("the speech model was not ready within %1 s (no line \"%2\")")
                .arg(readyLimit.count())
                .arg(readyLine));
        return std::nullopt;
    }
    const double readyAfter = millisecondsSince(launched) / 1000;
    const Outcome outcome = bench.dictate(clip);
    const std::optional<DictationRecord> record = outcome.ms ? bench.latestRecord() : std::nullopt;
    if (!record || record->transcript != heard) {
        std::printf("%d threads, start %d: the first press (ready %.1f s after the start) was "
                    "%s\n",
                    threads, start, readyAfter, qPrintable(whyLost(outcome, record)));
        return std::nullopt;
    }
    return FirstDictation {*outcome.ms, record->transcribeSeconds * 1000, bench.releasePhases(),
                           stagesOf(*record, *outcome.ms), bench.lastBusy};
}

// The two cases, alternating, in one start of the application after a warm-up dictation.
int laterDictations(int threads, int runs, const TesselSettings &settings, const QString &model,
                    const std::vector<std::vector<int16_t>> &clips, std::vector<Figures> &figures)
{
    figures.assign(std::size(cases), {});
    PairedRuntime paired(model, threads);
    Bench bench(settings, threads);
    const auto launched = SteadyClock::now();
    if (const std::optional<QString> failure = prepare(bench, settings, model))
        return bench.fail(*failure);
    if (!bench.waitForReady(readyLimit))
        return bench.fail(
            QStringLiteral("the speech model was not ready within %1 s (no line \"%2\")")
                .arg(readyLimit.count())
                .arg(readyLine));
    std::printf("%d threads: the speech model was ready %.1f s after the start\n", threads,
                millisecondsSince(launched) / 1000);

    // The warm-up also loads the formula renderer; it is not counted.
    {
        const Outcome outcome = bench.dictate(clips.back());
        const std::optional<DictationRecord> record
            = outcome.ms ? bench.latestRecord() : std::nullopt;
        if (outcome.ms && record)
            std::printf("%d threads: warm-up %.0f ms, heard \"%s\"\n", threads, *outcome.ms,
                        qPrintable(record->transcript));
        else
            std::printf("%d threads: warm-up press %s\n", threads,
                        qPrintable(whyLost(outcome, record)));
        std::fflush(stdout);
    }

    for (int run = 1; run <= runs; ++run) {
        for (size_t c = 0; c < std::size(cases); ++c) {
            if (!bench.parlo.running())
                return bench.fail(QStringLiteral("parlo ended before run %1").arg(run));
            // The previous dictation's record is written and the clipboard handed back.
            bench.latestRecord();
            PulseTesting::waitUntil([] { return false; }, std::chrono::milliseconds(500));
            const Outcome outcome = bench.dictate(clips[c]);
            const std::optional<DictationRecord> record
                = outcome.ms ? bench.latestRecord() : std::nullopt;
            if (!record || record->transcript != heard) {
                ++figures[c].refused;
                std::printf("%d threads, run %d, %s: press %s\n", threads, run, cases[c].name,
                            qPrintable(whyLost(outcome, record)));
                // A lost arrival would be counted with the next one.
                bench.arrived = int(
                    bench.target.text(QStringLiteral("text")).value_or(QString()).count(formatted));
                std::fflush(stdout);
                continue;
            }
            const double transcribeMs = record->transcribeSeconds * 1000;
            const qsizetype tokens = record->transcript.split(u' ', Qt::SkipEmptyParts).size() + 1;
            // A recognition longer than the recogniser's share began before the release (in a
            // pause) and is not this release's.
            std::optional<Phases> phases = bench.releasePhases();
            if (phases && phases->whole > transcribeMs + 1)
                phases.reset();
            const double ms = *outcome.ms;
            figures[c].total.push_back(ms);
            figures[c].recogniser.push_back(transcribeMs);
            figures[c].application.push_back(ms - transcribeMs);
            figures[c].stages.push_back(stagesOf(*record, ms));
            addBusy(figures[c].busy, bench.lastBusy);
            figures[c].tokens.push_back(tokens);
            std::optional<double> backToBack;
            if (phases) {
                figures[c].phases.push_back(*phases);
                // While the application waits for the next press.
                backToBack = paired.encoderBackToBack(floatsOf(clips[c]));
                if (backToBack)
                    figures[c].pairedEncoder.push_back(*backToBack);
            }
            std::printf("%d threads, run %d, %s: %.0f ms (recogniser %.0f ms, encoder %.0f ms, "
                        "back to back right after %.0f ms, %lld tokens; formatter %.0f ms)\n",
                        threads, run, cases[c].name, ms, transcribeMs,
                        phases ? phases->encoder : 0.0, backToBack.value_or(0.0), qlonglong(tokens),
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
    const int failed = laterDictations(threads, runs, settings, model, clips, figures);
    for (size_t c = 0; c < std::size(cases); ++c)
        printFigures(threads, cases[c], figures[c]);

    // The first dictation after a start, speech until release: a fresh start for each.
    const int starts = std::max(3, runs / 4);
    std::vector<double> first, firstRecogniser;
    std::vector<Phases> firstPhases;
    std::vector<Stages> firstStages;
    Busy firstBusy;
    int firstRefused = 0;
    bool broken = false;
    for (int start = 1; start <= starts && !failed && !broken; ++start) {
        const auto figure = firstDictation(threads, start, settings, model, clips.front(), broken);
        if (broken)
            break;
        if (!figure) {
            ++firstRefused;
            continue;
        }
        first.push_back(figure->total);
        firstRecogniser.push_back(figure->recogniser);
        if (figure->phases)
            firstPhases.push_back(*figure->phases);
        firstStages.push_back(figure->stages);
        addBusy(firstBusy, figure->busy);
        std::printf("%d threads, start %d, first dictation: %.0f ms (recogniser %.0f ms, encoder "
                    "%.0f ms)\n",
                    threads, start, figure->total, figure->recogniser,
                    figure->phases ? figure->phases->encoder : 0.0);
        std::fflush(stdout);
    }
    if (!first.empty() && !figures.front().total.empty()) {
        const double later = percentile(figures.front().total, 0.5);
        std::printf("%d threads, first dictation after start, %zu starts: key release -> text "
                    "median %.0f ms, p95 %.0f ms (later dictations: median %.0f ms, %+.0f ms); "
                    "recogniser median %.0f ms, encoder median %.0f ms; %d first presses refused "
                    "or lost\n",
                    threads, first.size(), percentile(first, 0.5), percentile(first, 0.95), later,
                    percentile(first, 0.5) - later, percentile(firstRecogniser, 0.5),
                    medianOf(firstPhases, &Phases::encoder), firstRefused);
    }
    if (!firstPhases.empty())
        std::printf("%d threads, first dictation after start, breakdown (medians, ms): mel %.1f, "
                    "encoder %.1f, keys and values %.1f, decoding %.1f; page faults in the "
                    "encoder %.0f\n",
                    threads, medianOf(firstPhases, &Phases::mel),
                    medianOf(firstPhases, &Phases::encoder), medianOf(firstPhases, &Phases::keys),
                    medianOf(firstPhases, &Phases::decoding),
                    medianOf(firstPhases, &Phases::faults));
    printStages(threads, "first dictation after start", firstStages);
    if (!first.empty())
        std::printf("%d threads, first dictation after start, processor time of the application's "
                    "threads from the release until the text came (mean ms per run): %s\n",
                    threads, qPrintable(busiest(firstBusy, int(first.size()))));

    // Whatever happened above, the runtime's own figures on the same processors.
    for (size_t c = 0; c < std::size(cases); ++c) {
        const double alone = runtimeAlone(model, threads, cases[c], clips[c]);
        const double inApp = medianOf(figures[c].phases, &Phases::encoder);
        if (alone > 0 && inApp > 0)
            std::printf("%d threads, %s: the encoder in the application %.0f ms against %.0f ms "
                        "back to back (%.2f×)\n",
                        threads, cases[c].name, inApp, alone, inApp / alone);
    }
    std::fflush(stdout);
    return failed || broken ? 1 : 0;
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
    // The application says when it takes presses, when it refuses one and what each
    // recognition cost.
    qputenv("QT_LOGGING_RULES",
            "parlo.speech.debug=true;parlo.app.model.debug=true;parlo.dictation.debug=true");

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
