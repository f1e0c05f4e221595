// Multilingual decoding on a random model of the published tiny shape with the full multilingual
// vocabulary (ordinary tokens, then start of transcript, the language tokens and the task tokens),
// written by the runtime's benchmark tool and checked against language_reference.py (numpy): the
// language the decoder names after start of transcript, and the first greedy tokens after a
// language token, with and without earlier text in front.
#include "WhisperFixtures.h"

#include "WhisperContext.h"
#include "WhisperDecoder.h"
#include "WhisperDecoding.h"
#include "WhisperEncoder.h"
#include "WhisperMel.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"
#include "WhisperTokenizer.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace Whisper;
namespace fx = WhisperFixtures;

namespace {

// Logits reach about ±40 on this shape; the runtime keeps f32 sums over the file's f16 weights,
// the reference float64 sums over the same values.
constexpr double logitTolerance = 2e-3;

// The written model and its reference, made once per version of the scripts and of the writer,
// under the fixtures' lock (test processes run in parallel).
const std::filesystem::path &folder()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path scripts
            = std::filesystem::path(PARLO_SOURCE_DIR) / "Tests/WhisperRuntime";
        const std::filesystem::path writer = WHISPER_MODEL_WRITER;
        const std::string version = fx::readText(scripts / "language_reference.py")
            + fx::readText(scripts / "make_fixtures.py")
            + std::to_string(std::filesystem::file_size(writer))
            + std::to_string(std::filesystem::last_write_time(writer).time_since_epoch().count());
        const std::filesystem::path base
            = std::filesystem::path(PARLO_BINARY_DIR) / "whisper-fixtures";
        const std::filesystem::path target
            = base / ("language-" + std::to_string(std::hash<std::string> {}(version)));
        std::filesystem::create_directories(base);
        const int lock = ::open((base / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ::flock(lock, LOCK_EX);
        if (!std::filesystem::exists(target / "done.txt")) {
            const std::filesystem::path staging
                = base / ("staging-language-" + std::to_string(::getpid()));
            std::filesystem::remove_all(staging);
            std::filesystem::create_directories(staging);
            const std::string model = (staging / "tiny.bin").string();
            const std::string write
                = "'" + writer.string() + "' --write-model tiny '" + model + "' f16";
            const std::string reference = "/usr/bin/python3 '"
                + (scripts / "language_reference.py").string() + "' '" + model + "' '"
                + staging.string() + "'";
            if (std::system(write.c_str()) == 0 && std::system(reference.c_str()) == 0) {
                std::filesystem::remove_all(target);
                std::filesystem::rename(staging, target);
            } else {
                std::filesystem::remove_all(staging);
            }
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
        return target;
    }();
    return path;
}

std::vector<std::string> lines(const std::string &name)
{
    std::istringstream in(fx::readText(folder() / name));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::vector<int> ints(const std::string &line)
{
    std::vector<int> values;
    for (double value : fx::numbers(line))
        values.push_back(int(value));
    return values;
}

std::vector<float> signal()
{
    const std::string bytes = fx::readText(folder() / "signal.f32");
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Greedy decoding of one window with nothing judged silent and no fallback, so every window
// yields the tokens the reference picks.
WhisperDecodingOptions greedy()
{
    WhisperDecodingOptions options;
    options.sampleLength = 8;
    options.temperatureFallbackCount = 0;
    options.noSpeechThreshold.reset();
    options.logProbThreshold.reset();
    options.compressionRatioThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    return options;
}

class WhisperLanguage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WhisperOps::useSingleThreadedBlas();
        ASSERT_TRUE(std::filesystem::exists(folder() / "done.txt"))
            << "the model or its numpy reference could not be written";
    }

    std::string modelPath() const { return (folder() / "tiny.bin").string(); }
};

} // namespace

TEST_F(WhisperLanguage, TheWrittenModelHasTheMultilingualVocabulary)
{
    const WhisperContext context(modelPath(), 2);
    const WhisperTokenizer &tokenizer = context.tokenizer();
    const WhisperSpecialTokens &s = tokenizer.specialTokens();
    EXPECT_EQ(tokenizer.vocabularySize(), 51865);
    EXPECT_EQ(context.model().vocabulary.size(), 50257u);
    EXPECT_TRUE(s.multilingual);
    EXPECT_EQ(s.startOfTranscript, 50258);
    EXPECT_EQ(s.languageCount, 99);
    EXPECT_EQ(tokenizer.languageToken("en"), 50259);
    EXPECT_EQ(tokenizer.languageToken("de"), 50261);
    EXPECT_EQ(tokenizer.languageToken("su"), 50357); // the last language before the tasks
    EXPECT_EQ(tokenizer.languageToken("yue"), std::nullopt); // only in the larger vocabulary
    EXPECT_EQ(s.translate, 50358);
    EXPECT_EQ(s.transcribe, 50359);
}

TEST_F(WhisperLanguage, DetectionReadsTheReferenceLanguageLogitsAndDecodesAfterThatLanguage)
{
    const std::vector<std::string> reference = lines("language.txt");
    ASSERT_EQ(reference.size(), 2u);
    const int expected = int(fx::numbers(reference[0]).at(0));
    std::vector<double> expectedLogits = fx::numbers(reference[1]);
    ASSERT_EQ(expectedLogits.size(), 99u);
    // The reference's choice stands clear of the runner-up, so the check means something.
    std::vector<double> sorted = expectedLogits;
    std::sort(sorted.rbegin(), sorted.rend());
    ASSERT_GT(sorted[0] - sorted[1], 20 * logitTolerance);

    // The language step itself: the decoder's row after start of transcript alone.
    WhisperThreads threads(2);
    const WhisperModel model = WhisperModel::load(modelPath(), &threads);
    const WhisperTokenizer tokenizer(model.vocabulary, model.hparams.nVocab);
    const WhisperLogMel mel = WhisperMel::compute(signal(), model, threads);
    WhisperEncoder encoder(model, threads);
    const std::vector<float> encoded = encoder.encode(mel.values.data(), model.hparams.nAudioCtx);
    WhisperDecoder decoder(model, threads);
    decoder.setAudio(encoded.data(), model.hparams.nAudioCtx);
    EXPECT_EQ(WhisperDecoding::detectLanguage(decoder, tokenizer), expected);
    decoder.reset();
    const int start[] = {tokenizer.specialTokens().startOfTranscript};
    const size_t row[] = {0};
    const std::vector<float> logits = decoder.feed(start, row);
    const int first = tokenizer.specialTokens().firstLanguage;
    std::vector<float> languageLogits(logits.begin() + first, logits.begin() + first + 99);
    EXPECT_LT(fx::maxDifference(languageLogits,
                                std::vector<float>(expectedLogits.begin(), expectedLogits.end())),
              logitTolerance);

    // A whole transcription asked to detect names that language and decodes after its token.
    WhisperContext context(modelPath(), 2);
    WhisperDecodingOptions options = greedy();
    options.language.reset();
    options.detectLanguage = true;
    const WhisperResult result = context.transcribe(signal(), options).at(0);
    EXPECT_EQ(result.language, context.tokenizer().languageCode(expected));
    ASSERT_EQ(result.segments.size(), 1u);
    const std::vector<std::string> greedyReference = lines("greedy-detected.txt");
    EXPECT_EQ(result.segments[0].tokens, ints(greedyReference.at(0)));
}

TEST_F(WhisperLanguage, TheLanguageTokenFollowsStartOfTranscriptAfterAnyEarlierText)
{
    WhisperContext context(modelPath(), 2);
    const WhisperTokenizer &tokenizer = context.tokenizer();
    struct Case
    {
        std::string name;
        std::vector<int> prompt;
    };
    for (const Case &c : {Case {"de", {}}, Case {"de-prompt", {11, 22, 33}}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> reference = lines("greedy-" + c.name + ".txt");
        ASSERT_EQ(reference.size(), 2u);
        WhisperDecodingOptions options = greedy();
        options.language = "de";
        options.promptTokens = c.prompt;

        // Earlier text, start of transcript, the language, the task, no timestamps.
        size_t sotIndex = 0;
        EXPECT_EQ(WhisperDecoding::initialTokens(tokenizer, options, c.prompt,
                                                 tokenizer.languageToken("de"),
                                                 context.model().hparams.nTextCtx, sotIndex),
                  ints(reference[1]));
        EXPECT_EQ(sotIndex, c.prompt.empty() ? 0u : c.prompt.size() + 1);

        const WhisperResult result = context.transcribe(signal(), options).at(0);
        EXPECT_EQ(result.language, "de");
        ASSERT_EQ(result.segments.size(), 1u);
        EXPECT_EQ(result.segments[0].tokens, ints(reference[0]));
    }
}
