// The Whisper transcriber: its pure rules, and a tiny random model downloaded from a hub on
// 127.0.0.1, loaded and run through the whole adapter.
#include "Speech/WhisperTranscriber.h"

#include "Speech/TranscriberError.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeModelHub.h"
#include "Support/Logging.h"
#include "Support/NetworkSession.h"
#include "WhisperRuntime/WhisperFixtures.h"

#include "WhisperContext.h"
#include "WhisperTokenizer.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

using AsyncTesting::observe;
using AsyncTesting::runUntil;

namespace {

// The bytes pass through std::string by length, so zeros inside the model survive. The tests serve
// these bytes from the fake hub and open the same f32.bin directly for reference results, which
// keeps both sides on identical weights.
QByteArray tinyModelBytes()
{
    return QByteArray::fromStdString(
        WhisperFixtures::readText(WhisperFixtures::folder() / "f32.bin"));
}

// Takes the opening of one fixed signal, so a shorter result is a prefix of a longer one:
// signal(24'000) equals the first 24,000 samples of signal(40'000), which the wake sample test
// relies on. Asking for more than the fixture holds pads with zeros.
std::vector<float> signal(size_t count)
{
    std::vector<float> samples = WhisperFixtures::floats("signal.f32");
    samples.resize(count);
    return samples;
}

// Runs the event loop until the outcome has ended or the limit passes. ASSERT_TRUE returns from
// this helper alone, so after a timeout the test body carries on and its own checks must still
// hold up on an outcome that never ended.
template<typename T> void finish(const std::shared_ptr<AsyncTesting::Outcome<T>> &outcome)
{
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 60'000));
}

// Rethrows the stored exception to recover its typed value. The result is nullopt both when
// nothing failed and when the failure has another type, so callers print failureText() to tell
// these apart.
template<typename E, typename T> std::optional<E> failure(const AsyncTesting::Outcome<T> &outcome)
{
    try {
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
    } catch (const E &error) {
        return error;
    } catch (...) { }
    return std::nullopt;
}

// ---------------------------------------------------------------- pure rules

TEST(WhisperTranscriberRules, RaisingQuietSpeechOnlyBetweenItsBounds)
{
    // The gain is the factor expected for a recording whose loudest sample has this size. A gain
    // of 1 means the samples come back as they were.
    struct Case
    {
        float peak;
        float gain;
    };
    // A peak of 0.1 is lifted to 0.7, a gain of 7. A peak of 0.01 would need 70 for that and is
    // held at 12, ending at 0.12. At 0.002 and below the sound is left alone, as it is from 0.2
    // upwards, and silence must not lead to a division by zero.
    for (const Case c : {Case {0.1f, 7.0f}, Case {0.01f, 12.0f}, Case {0.002f, 1.0f},
                         Case {0.2f, 1.0f}, Case {0.5f, 1.0f}, Case {0.0f, 1.0f}}) {
        // The loudest sample is negative, so the peak has to be taken from absolute values. A
        // plain maximum would find half of it: for 0.1 that is 0.05, which would call for 14
        // instead of 7 to reach 0.7.
        const std::vector<float> samples {c.peak / 2, -c.peak, 0.0f};
        const std::vector<float> raised = WhisperTranscriber::raisingQuietSpeech(samples);
        ASSERT_EQ(raised.size(), 3u);
        EXPECT_FLOAT_EQ(raised[1], -c.peak * c.gain) << c.peak;
        EXPECT_FLOAT_EQ(raised[0], c.peak / 2 * c.gain) << c.peak;
    }
    EXPECT_TRUE(WhisperTranscriber::raisingQuietSpeech({}).empty());
}

TEST(WhisperTranscriberRules, DecodingSettingsAndPromptTokensFollowTheLanguage)
{
    const Whisper::WhisperContext context((WhisperFixtures::folder() / "f32.bin").string(), 1);
    const Whisper::WhisperTokenizer &tokenizer = context.tokenizer();
    // The tabs and spaces at the ends are deliberate. They are trimmed and a single leading space
    // is put back, so the tokens must equal those of " the x squared".
    const std::optional<QString> prompt = QStringLiteral(" \tthe x squared\t ");

    const auto english = WhisperTranscriber::transcriptionOptions("en", 2, prompt, &tokenizer);
    EXPECT_EQ(english.language, std::optional<std::string>("en"));
    EXPECT_FALSE(english.detectLanguage);
    EXPECT_EQ(english.promptTokens, tokenizer.encode(" the x squared"));
    // Without this check, two empty token lists would satisfy the comparison above.
    EXPECT_FALSE(english.promptTokens.empty());
    EXPECT_EQ(english.temperatureFallbackCount, 2);
    EXPECT_EQ(english.sampleLength, 224);
    EXPECT_EQ(english.topK, 5);
    EXPECT_EQ(english.temperature, 0.0f);
    EXPECT_FLOAT_EQ(english.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(english.compressionRatioThreshold, std::optional(2.4f));
    EXPECT_EQ(english.logProbThreshold, std::optional(-1.0f));
    EXPECT_EQ(english.firstTokenLogProbThreshold, std::optional(-1.5f));
    EXPECT_EQ(english.noSpeechThreshold, std::optional(0.6f));
    EXPECT_FALSE(english.suppressBlank);
    EXPECT_EQ(english.task, Whisper::WhisperTask::transcribe);

    // "auto" is not handed on as a language: it becomes no language with detection switched on.
    // The prompt is left out although both a prompt and a tokenizer were given.
    const auto detected = WhisperTranscriber::transcriptionOptions("auto", 2, prompt, &tokenizer);
    EXPECT_EQ(detected.language, std::nullopt);
    EXPECT_TRUE(detected.detectLanguage);
    EXPECT_TRUE(detected.promptTokens.empty());

    // German is a fixed language with detection off, as English is, and still gets no prompt. So
    // the prompt depends on the language being English, not on detection being off.
    const auto german = WhisperTranscriber::transcriptionOptions("de", 2, prompt, &tokenizer);
    EXPECT_EQ(german.language, std::optional<std::string>("de"));
    EXPECT_FALSE(german.detectLanguage);
    EXPECT_TRUE(german.promptTokens.empty());

    // No tokenizer: the prompt is dropped silently.
    EXPECT_TRUE(
        WhisperTranscriber::transcriptionOptions("en", 2, prompt, nullptr).promptTokens.empty());

    // A warm-up is kept short: at most 12 tokens against 224 for a real transcription, and no
    // retries at a higher temperature.
    const auto warm = WhisperTranscriber::warmUpOptions();
    EXPECT_EQ(warm.language, std::optional<std::string>("en"));
    EXPECT_EQ(warm.sampleLength, 12);
    EXPECT_EQ(warm.temperatureFallbackCount, 0);
    EXPECT_TRUE(warm.promptTokens.empty());
}

TEST(WhisperTranscriberRules, OnlyTheOfferedVariantsHaveFilesAndCountAsDownloadedAboveOneMegabyte)
{
    QTemporaryDir base;
    // A refused name yields nullopt and no path at all, so text such as "../small" cannot lead out
    // of the model folder. Near misses like "small.de" and the empty name are refused in the same
    // way.
    for (const QString &variant :
         {QStringLiteral("../../etc"), QStringLiteral("medium"), QStringLiteral("small.de"),
          QStringLiteral("large-v3-v20240930_turbo"), QStringLiteral("../small"), QString()})
        EXPECT_EQ(WhisperTranscriber::modelFile(variant, base.path()), std::nullopt)
            << variant.toStdString();
    // The offered list holds the English variants, yet modelFile also accepts "base" below,
    // because a language other than English needs the file without the suffix.
    EXPECT_EQ(WhisperTranscriber::variants(), QStringList({"small.en", "base.en", "tiny.en"}));
    EXPECT_EQ(*WhisperTranscriber::modelFile("base.en", base.path()),
              base.path() + "/models/ggerganov/whisper.cpp/ggml-base.en.bin");
    EXPECT_EQ(*WhisperTranscriber::modelFile("base", base.path()),
              base.path() + "/models/ggerganov/whisper.cpp/ggml-base.bin");

    const QString file = *WhisperTranscriber::modelFile("tiny.en", base.path());
    EXPECT_FALSE(WhisperTranscriber::isDownloaded("tiny.en", base.path()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    // The limit is exclusive: a file of exactly 1,000,000 bytes does not count as downloaded, and
    // one byte more does. Size is what decides here, since the files hold no model data.
    for (const auto &[size, downloaded] :
         {std::pair {qint64(1'000'000), false}, std::pair {qint64(1'000'001), true}}) {
        QFile out(file);
        // Truncating starts each round from an empty file, and resize() then sets the length
        // without any content being written.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(out.resize(size));
        out.close();
        EXPECT_EQ(WhisperTranscriber::isDownloaded("tiny.en", base.path()), downloaded) << size;
    }
}

TEST(WhisperTranscriberRules, EnglishKeepsTheEnglishFileAndEveryOtherLanguageTheMultilingualOne)
{
    struct Case
    {
        QString variant;
        QString language;
        QString file;
    };
    // For an offered variant, "en" keeps the ".en" name and another language drops the suffix.
    // "auto" counts as another language, because the speech may turn out not to be English.
    const Case cases[] = {
        {"small.en", "en", "small.en"},
        {"small.en", "de", "small"},
        {"small.en", "auto", "small"},
        {"base.en", "en", "base.en"},
        {"base.en", "ja", "base"},
        {"tiny.en", "auto", "tiny"},
        // A stored name outside the choices stays what it is, and never becomes a path.
        {"large-v3", "de", "large-v3"},
        {"../small.en", "de", "../small.en"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WhisperTranscriber::modelForLanguage(c.variant, c.language), c.file)
            << c.variant.toStdString() << " " << c.language.toStdString();
    // The English variants come first, then their multilingual counterparts in the same order.
    EXPECT_EQ(WhisperTranscriber::knownModels(),
              QStringList({"small.en", "base.en", "tiny.en", "small", "base", "tiny"}));
}

// ---------------------------------------------------------------- the adapter

class WhisperTranscriberTest : public ::testing::Test
{
protected:
    // Each test gets its own empty model folder. The transcribers are locals of the test bodies,
    // so they are gone before the folder, hub and clock are destroyed.
    QTemporaryDir base;
    FakeModelHub hub;
    // Shared with the transcriber, so a test can move its time by hand. Idle periods are then
    // exact and need no real waiting.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();

    // Builds a transcriber whose downloads go to the fake hub and whose files land in the test's
    // folder. The 2 is the temperature fallback count. Tests that compare with the runtime pass
    // the same 2 to transcriptionOptions, and the two would decode under different settings if one
    // of them changed alone.
    std::unique_ptr<WhisperTranscriber> make(const QString &model = WhisperTranscriber::testModel,
                                             std::optional<QString> prompt = std::nullopt)
    {
        WhisperTranscriber::Options options;
        options.downloader
            = std::make_shared<ModelDownloader>(NetworkSession::make(), hub.options());
        options.clock = clock;
        return std::make_unique<WhisperTranscriber>(model, std::move(prompt), 2, base.path(),
                                                    options);
    }

    // Counts requests for the model file itself. The request for the hub's listing is separate and
    // is checked on its own path.
    size_t fileRequests() const
    {
        return hub.received(FakeModelHub::filePath("ggml-tiny.en.bin")).size();
    }
};

TEST_F(WhisperTranscriberTest, TooShortFailsBeforeAnyModelWorkAndWakeSampleSizesFollowTheLength)
{
    // An unknown variant fails its load at once, so every call shows how far it got.
    const auto transcriber = make(QStringLiteral("large"));
    struct Case
    {
        size_t samples;
        bool tooShort;
        // The wake sample size expected after this row has run, not what the row itself adds. It
        // carries over from earlier rows.
        std::optional<size_t> wake;
    };
    // At 16,000 samples a second, 4,800 is 0.3 s, the shortest length accepted. From 16,000 (1 s)
    // a recording becomes the wake sample, cut to 24,000 (1.5 s). The rows share one transcriber
    // and their order matters: 15,999 leaves nothing early on, but at the end it must not displace
    // the 24,000 already kept.
    for (const Case c : {Case {4799, true, std::nullopt}, Case {4800, false, std::nullopt},
                         Case {15'999, false, std::nullopt}, Case {16'000, false, 16'000},
                         Case {24'000, false, 24'000}, Case {40'000, false, 24'000},
                         Case {15'999, false, 24'000}}) {
        const auto outcome = observe(transcriber->transcribe(signal(c.samples), {}));
        finish(outcome);
        const auto tooShort = failure<TranscriberError>(*outcome);
        if (c.tooShort) {
            ASSERT_TRUE(tooShort) << c.samples;
            // The error carries the length in seconds, here 0.2999375, and is compared exactly.
            EXPECT_EQ(*tooShort, TranscriberError::audioTooShort(4799 / 16000.0));
        } else {
            // Long enough audio gets past the length check and fails at the load. The wake sample
            // is still expected below, so keeping it must not depend on the transcription
            // succeeding.
            const auto load = failure<ModelDownloadError>(*outcome);
            ASSERT_TRUE(load) << c.samples << outcome->failureText().toStdString();
            EXPECT_EQ(load->kind(), ModelDownloadError::Kind::unknownModel);
        }
        const auto wake = transcriber->wakeSample();
        EXPECT_EQ(wake ? std::optional(wake->size()) : std::nullopt, c.wake) << c.samples;
    }
    // The 40,000-sample recording left its opening as the wake sample.
    EXPECT_EQ(*transcriber->wakeSample(), signal(24'000));
    EXPECT_FALSE(transcriber->isLoaded());
    // The unknown name is refused before the network is touched; not even the listing is
    // requested.
    EXPECT_TRUE(hub.received().empty());
}

TEST_F(WhisperTranscriberTest, DownloadsLoadsAndTranscribesLikeTheRuntimeItself)
{
    hub.addFile("ggml-tiny.en.bin", tinyModelBytes());
    const auto transcriber = make();
    std::vector<double> progress;
    int preparing = 0;
    const auto loading = observe(transcriber->load(
        [&](double fraction) { progress.push_back(fraction); }, [&] { ++preparing; }));
    finish(loading);
    ASSERT_TRUE(loading->succeeded()) << loading->failureText().toStdString();
    EXPECT_TRUE(transcriber->isLoaded());
    EXPECT_EQ(preparing, 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(WhisperTranscriber::isDownloaded("tiny.en", base.path()));

    // Loaded: a second load returns at once without callbacks or requests.
    const size_t requests = hub.received().size();
    // There is no finish() in between: the outcome has to be in by the time observe() returns.
    // Either callback firing fails the test.
    const auto again
        = observe(transcriber->load([&](double) { ADD_FAILURE(); }, [&] { ADD_FAILURE(); }));
    EXPECT_TRUE(again->succeeded());
    EXPECT_EQ(hub.received().size(), requests);

    const std::vector<float> audio = signal(32'000);
    const auto transcription = observe(transcriber->transcribe(audio, {}));
    finish(transcription);

    // The expected text comes from the runtime itself, run on the same model file, audio and
    // settings, because a random model has no meaningful transcript to write down. The prompt is
    // absent here, so no tokenizer is needed.
    Whisper::WhisperContext direct((WhisperFixtures::folder() / "f32.bin").string(), 2);
    const auto results = direct.transcribe(
        audio, WhisperTranscriber::transcriptionOptions("en", 2, std::nullopt, nullptr));
    ASSERT_FALSE(results.empty());
    const QString expected = QString::fromStdString(results.front().text).trimmed();
    // The random model may produce nothing but blanks. Trimming comes first, so text made of
    // spaces counts as empty too, and the adapter must report that as an error and not as an empty
    // string.
    if (expected.isEmpty()) {
        EXPECT_EQ(failure<TranscriberError>(*transcription), TranscriberError::emptyTranscript());
    } else {
        ASSERT_TRUE(transcription->succeeded()) << transcription->failureText().toStdString();
        EXPECT_EQ(*transcription->value, expected);
    }
    // Checked after both branches: timings and confidence must be there even when the
    // transcription ended as an empty transcript.
    const auto timings = transcriber->lastTimings();
    ASSERT_TRUE(timings);
    EXPECT_GT(timings->total, 0.0);
    EXPECT_EQ(timings->fallbacks, results.front().timings.fallbacks);
    const auto confidence = transcriber->lastConfidence();
    ASSERT_TRUE(confidence);
    // front() on an empty list would be undefined, so the test stops here if the runtime returned
    // no segment.
    ASSERT_FALSE(results.front().segments.empty());
    EXPECT_DOUBLE_EQ(confidence->noSpeech, results.front().segments.front().noSpeechProb);
}

TEST_F(WhisperTranscriberTest, TheMultilingualFileIsFetchedByItsOwnNameAndDecodedInTheGivenLanguage)
{
    const auto multilingual = WhisperFixtures::folder() / "multilingual.bin";
    // The hub holds the model under the multilingual name alone. modelForLanguage turns "tiny.en"
    // with "de" into "tiny", and a request for the English file would show up in the check further
    // down.
    hub.addFile("ggml-tiny.bin",
                QByteArray::fromStdString(WhisperFixtures::readText(multilingual)));
    const auto transcriber = make(WhisperTranscriber::modelForLanguage("tiny.en", "de"));
    const auto loading = observe(transcriber->load());
    finish(loading);
    ASSERT_TRUE(loading->succeeded()) << loading->failureText().toStdString();
    EXPECT_TRUE(WhisperTranscriber::isDownloaded("tiny", base.path()));
    EXPECT_FALSE(WhisperTranscriber::isDownloaded("tiny.en", base.path()));
    EXPECT_TRUE(hub.received(FakeModelHub::filePath("ggml-tiny.en.bin")).empty());

    // Each language decodes as the runtime does with that language's settings.
    Whisper::WhisperContext direct(multilingual.string(), 2);
    const std::vector<float> audio = signal(32'000);
    for (const QString &language : {QStringLiteral("de"), QStringLiteral("auto")}) {
        // The language is changed on a transcriber that is already loaded and must take effect
        // with the next transcription.
        transcriber->setLanguage(language);
        const auto transcription = observe(transcriber->transcribe(audio, {}));
        finish(transcription);
        const auto results = direct.transcribe(
            audio, WhisperTranscriber::transcriptionOptions(language, 2, std::nullopt, nullptr));
        ASSERT_FALSE(results.empty());
        const QString expected = QString::fromStdString(results.front().text).trimmed();
        if (expected.isEmpty())
            EXPECT_EQ(failure<TranscriberError>(*transcription),
                      TranscriberError::emptyTranscript());
        else
            EXPECT_EQ(transcription->value, std::optional(expected)) << language.toStdString();
    }
}

TEST_F(WhisperTranscriberTest, ConcurrentLoadsShareOneDownloadAndACancelledWaiterLeavesItRunning)
{
    hub.addFile("ggml-tiny.en.bin", tinyModelBytes());
    const auto transcriber = make();
    int firstPreparing = 0, secondPreparing = 0;
    double secondLast = 0;
    CancelSource third;
    // All three loads are started before the test waits for any of them, so the later two have to
    // join the one in progress. The empty progress callback must be accepted.
    const auto first = observe(transcriber->load({}, [&] { ++firstPreparing; }));
    const auto second
        = observe(transcriber->load([&](double f) { secondLast = f; }, [&] { ++secondPreparing; }));
    const auto cancelled = observe(transcriber->load({}, {}, third.token()));
    // Cancelling ends the third caller's wait and nothing more. The other two still succeed below
    // from a single file request.
    third.cancel();
    finish(cancelled);
    EXPECT_TRUE(cancelled->failedWith<Cancelled>());
    finish(first);
    finish(second);

    EXPECT_TRUE(first->succeeded()) << first->failureText().toStdString();
    EXPECT_TRUE(second->succeeded());
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(hub.received(FakeModelHub::listingPath()).size(), 1u);
    // Joining a running load does not cost a caller its callbacks: both are told once that the
    // model is being prepared, and the second sees progress reach 1.0.
    EXPECT_EQ(firstPreparing, 1);
    EXPECT_EQ(secondPreparing, 1);
    EXPECT_EQ(secondLast, 1.0);
}

TEST_F(WhisperTranscriberTest, ReadinessSettersAndWarmUpAnswerWhileTheModelDownloads)
{
    hub.addFile("ggml-tiny.en.bin", tinyModelBytes());
    // The file request is left unanswered, which holds the load in the middle of its download.
    // Waiting for hanging() to reach 1 makes sure that point is reached before the setters are
    // tried.
    hub.enqueue(FakeModelHub::filePath("ggml-tiny.en.bin"), FakeHttpServer::hang());
    auto transcriber = make();
    const auto loading = observe(transcriber->load());
    ASSERT_TRUE(runUntil([&] { return hub.hanging() == 1; }));

    EXPECT_FALSE(transcriber->isLoaded());
    transcriber->setLanguage("auto");
    transcriber->setNormalization(true);
    transcriber->setTemperatureFallbackCount(0);
    transcriber->setVocabularyPrompt(QStringLiteral("x"));
    EXPECT_EQ(transcriber->language(), "auto");
    EXPECT_TRUE(transcriber->normalizesQuietSpeech());
    EXPECT_EQ(transcriber->temperatureFallbackCount(), 0);
    EXPECT_EQ(transcriber->vocabularyPrompt(), QStringLiteral("x"));
    // The outcome is read without running the event loop for it, so a warm-up must end at once
    // instead of queueing behind the download.
    EXPECT_TRUE(observe(transcriber->warmUp())->ended);
    // Still pending here, which shows that the answers above were given during the download and
    // not after it.
    EXPECT_FALSE(loading->ended);

    // Going away cancels the download; the waiting load ends.
    transcriber.reset();
    finish(loading);
    EXPECT_TRUE(loading->failedWith<Cancelled>());
}

TEST_F(WhisperTranscriberTest, ADamagedModelFileIsRemovedAndReportedOnceNotFetchedAgain)
{
    QByteArray garbage = tinyModelBytes();
    // Four bytes replace four, so the size stays that of the real model and the size rule alone
    // cannot tell the file is bad.
    garbage.replace(0, 4, "nope");
    hub.addFile("ggml-tiny.en.bin", garbage);
    const auto transcriber = make();

    const auto first = observe(transcriber->load());
    finish(first);
    const auto damaged = failure<ModelDownloadError>(*first);
    ASSERT_TRUE(damaged) << first->failureText().toStdString();
    EXPECT_EQ(damaged->kind(), ModelDownloadError::Kind::damagedFile);
    EXPECT_FALSE(QFile::exists(*WhisperTranscriber::modelFile("tiny.en", base.path())));

    // From here the request count must not move. The 16,000 samples pass the length check, so the
    // transcription reaches the load and gets the remembered failure instead of a new download.
    const size_t requests = hub.received().size();
    const auto transcription = observe(transcriber->transcribe(signal(16'000), {}));
    finish(transcription);
    const auto again = failure<ModelDownloadError>(*transcription);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), ModelDownloadError::Kind::damagedFile);
    EXPECT_EQ(hub.received().size(), requests);
}

TEST_F(WhisperTranscriberTest, WarmUpReplaysTheWakeSampleOnlyAfterFortyFiveIdleSeconds)
{
    hub.addFile("ggml-tiny.en.bin", tinyModelBytes());
    const auto transcriber = make();
    // Before loading and before any long recording: nothing.
    finish(observe(transcriber->warmUp()));
    EXPECT_EQ(transcriber->lastUse(), -std::numeric_limits<double>::infinity());
    finish(observe(transcriber->load()));
    ASSERT_TRUE(transcriber->isLoaded());
    finish(observe(transcriber->warmUp()));
    // Minus infinity stands for never used. The model is loaded now, but without a wake sample a
    // warm-up has nothing to replay and must not count as a use.
    EXPECT_EQ(transcriber->lastUse(), -std::numeric_limits<double>::infinity());

    // 20,000 samples are enough to leave a wake sample, and the use is stamped with the clock's
    // time, still 0.
    finish(observe(transcriber->transcribe(signal(20'000), {})));
    EXPECT_EQ(transcriber->lastUse(), 0.0);

    ::setenv("PARLO_DEBUG_WARMUP", "1", 1);
    // Applied after the variable is set so that logging picks it up, and again after it is unset
    // so that later tests in this process do not log warm-ups.
    Logging::applyEnvironment();
    testing::internal::CaptureStderr();
    // Exactly 45 s idle is not enough, so lastUse stays 0. The further 0.1 s passes the limit, and
    // the replay itself counts as a use, moving lastUse to 45.1.
    clock->advance(45.0);
    finish(observe(transcriber->warmUp()));
    EXPECT_EQ(transcriber->lastUse(), 0.0);
    clock->advance(0.1);
    finish(observe(transcriber->warmUp()));
    const std::string logged = testing::internal::GetCapturedStderr();
    ::unsetenv("PARLO_DEBUG_WARMUP");
    Logging::applyEnvironment();
    EXPECT_DOUBLE_EQ(transcriber->lastUse(), 45.1);
    // One line for two calls: the first warm-up was skipped silently. The duration reads 0 s
    // because the test clock does not move during the run.
    EXPECT_EQ(logged, "parlo.speech: warm-up ran 0 s, 1 results\n");
}

} // namespace
