// Key release → text in the field, for an 8 s clip, through the real parlo executable: a random
// model with the shape of Whisper base.en recognises (what it hears is noise, the time is the
// product's), a stand-in of the vendor service on 127.0.0.1 answers at once as the formatter,
// and the text goes into another application's text field. Run it in the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/DictationLatencyBenchmark [RUNS]
#include "App/KeychainStore.h"
#include "BenchmarkTiming.h"
#include "Speech/WhisperTranscriber.h"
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

int fail(const char *why)
{
    std::fprintf(stderr, "DictationLatencyBenchmark: %s\n", why);
    KeychainStore::saveSessionToken(std::nullopt);
    return 1;
}

bool writeRandomBaseModel(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QStringLiteral(PARLO_BINARY_DIR "/benchmarks/WhisperRuntimeBenchmark"),
                 {QStringLiteral("--write-model"), QStringLiteral("base"), path});
    return writer.waitForFinished(120000) && writer.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;

    FakeParloServer server;
    const QString email = QStringLiteral("benchmark@example.com");
    if (!KeychainStore::saveSessionToken(server.signIn(email)))
        return fail("the session token could not be stored (no keyring?)");
    const auto answer = FakeParloServer::completion(QString::fromUtf8(
        modelAnswer({QStringLiteral("The derivative of "), QStringLiteral("x^2"),
                     QStringLiteral(" is "), QStringLiteral("2x"), QStringLiteral(".")})));
    for (int i = 0; i < runs + 8; ++i)
        server.enqueue(QStringLiteral("/v1/complete"), answer);

    TesselSettings settings;
    settings.talkKey = HotkeyKey::rightControl;
    settings.hasCompletedOnboarding = true;
    settings.accountEmail = email;
    settings.serverURLOverride = server.baseURL().toString();
    settings.whisperModel = WhisperTranscriber::fallbackModel; // base.en
    settings.instantPlainProse = false;
    settings.shareDictations = false;
    settings.syncAcrossMacs = false;
    ParloProcess parlo(settings);
    const std::optional<QString> model
        = WhisperTranscriber::modelFile(settings.whisperModel, parlo.modelFolder());
    if (!model || !writeRandomBaseModel(*model))
        return fail("the random model could not be written");

    // Eight seconds: the sentence, then silence.
    std::vector<int16_t> clip = spokenClip(QStringLiteral("the derivative of x squared is two x"));
    clip.resize(8 * 16000, 0);

    Keyboard keyboard;
    TargetWindow target;
    if (!keyboard.connected() || !target.ready() || !parlo.start())
        return fail("the desktop, the target window or parlo did not start");
    if (!target.focus(QStringLiteral("text")))
        return fail("the text field did not get the focus");

    std::vector<double> times;
    int arrived = 0;
    // The first dictations wait for the model to load and warm up; they are not counted.
    for (int attempt = 0; int(times.size()) < runs && attempt < runs + 8; ++attempt) {
        keyboard.rightControl(true);
        if (!PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip))
            return fail("the clip could not be played");
        keyboard.rightControl(false);
        const auto released = SteadyClock::now();
        const bool came = PulseTesting::waitUntil(
            [&] {
                return target.text(QStringLiteral("text")).value_or(QString()).count(formatted)
                    > arrived;
            },
            std::chrono::seconds(30));
        const double ms = millisecondsSince(released);
        if (!came)
            continue; // refused while the model was still loading
        ++arrived;
        if (arrived > 1)
            times.push_back(ms);
        std::printf("run %d: %.0f ms%s\n", attempt + 1, ms, arrived > 1 ? "" : " (warm-up)");
        std::fflush(stdout);
    }
    KeychainStore::saveSessionToken(std::nullopt);
    if (int(times.size()) < runs)
        return fail("too few dictations arrived");

    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p95
        = times[std::min(times.size() - 1, size_t(std::ceil(0.95 * times.size())) - 1)];
    std::printf("key release -> text in the field, 8 s clip, random base.en model, instant "
                "formatter: median %.0f ms, 95th percentile %.0f ms (%d runs)\n",
                median, p95, runs);
    return 0;
}
