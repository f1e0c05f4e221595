// The speaking model of the benchmark tool: a random model of a published size that decodes its
// sentence and then the end of text, whatever it hears, in windows started as the application
// starts them, with no temperature fallback; the numpy reference decodes the same file alike.
#include "WhisperContext.h"
#include "WhisperFixtures.h"
#include "WhisperTokenizer.h"

#include "Speech/MathVocabulary.h"
#include "Speech/WhisperTranscriber.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Whisper;

namespace {

const std::string sentence = "the derivative of x squared is two x";
constexpr int sentenceWords = 8;

QString tool()
{
    return QStringLiteral(PARLO_BINARY_DIR "/benchmarks/WhisperRuntimeBenchmark");
}

// Runs a program to its end within `limitMs`; its exit code, or -1 when it did not finish.
int run(const QString &program, const QStringList &arguments, int limitMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // One BLAS thread for the reference: the machine's other tests need the rest.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(3000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Writes a speaking model of a published size; the vocabulary prompt is the application's.
bool writeSpeakingModel(const QString &size, const QString &path,
                        const std::optional<QString> &prompt)
{
    QStringList arguments {QStringLiteral("--write-model"),
                           size,
                           path,
                           QStringLiteral("f16"),
                           QStringLiteral("--says"),
                           QString::fromStdString(sentence)};
    if (prompt)
        arguments << QStringLiteral("--prompt") << *prompt;
    return run(tool(), arguments, 180000) == 0;
}

// A deterministic signal that is neither silence nor speech: a rising tone with a tremble and
// some noise.
std::vector<float> chirp(double seconds)
{
    std::vector<float> samples(size_t(seconds * 16000));
    uint32_t state = 12345;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        state = state * 1664525u + 1013904223u;
        const double noise = double(state >> 8) / double(1u << 24) - 0.5;
        samples[i] = float(0.3 * std::sin(2 * M_PI * (220 + 180 * t) * t)
                               * (0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * t))
                           + 0.04 * noise);
    }
    return samples;
}

std::vector<float> noise(double seconds)
{
    std::vector<float> samples(size_t(seconds * 16000));
    uint32_t state = 777;
    for (float &sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = float(double(state >> 8) / double(1u << 24) - 0.5) * 0.6f;
    }
    return samples;
}

WhisperDecodingOptions applicationOptions(const std::optional<QString> &prompt,
                                          const WhisperTokenizer &tokenizer)
{
    return WhisperTranscriber::transcriptionOptions(QStringLiteral("en"), 2, prompt, &tokenizer);
}

struct ReferenceDecoding
{
    std::vector<int> tokens;
    double noSpeech = 0;
    double averageLogProb = 0;
    double smallestGap = 0; // between the chosen logit and the next best one
};

QString joined(const std::vector<int> &tokens)
{
    QStringList parts;
    for (const int token : tokens)
        parts << QString::number(token);
    return parts.join(u',');
}

// The numpy reference's greedy decoding of `audio` by the model file after the prompt tokens
// (with the expected tokens as its guess, which spares it a pass per token).
std::optional<ReferenceDecoding> referenceDecoding(const QString &model,
                                                   const std::vector<float> &audio,
                                                   const std::vector<int> &prompt,
                                                   const std::vector<int> &guess,
                                                   const QTemporaryDir &folder)
{
    const QString audioPath = folder.filePath(QStringLiteral("audio.f32"));
    const QString output = folder.filePath(QStringLiteral("reference.txt"));
    {
        std::ofstream out(audioPath.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char *>(audio.data()),
                  std::streamsize(audio.size() * sizeof(float)));
    }
    const QStringList arguments {
        QStringLiteral(PARLO_SOURCE_DIR "/Tests/WhisperRuntime/speaking_reference.py"),
        model,
        audioPath,
        output,
        QStringLiteral("20"),
        joined(prompt),
        joined(guess)};
    if (run(QStringLiteral("/usr/bin/python3"), arguments, 280000) != 0)
        return std::nullopt;
    std::istringstream in(WhisperFixtures::readText(output.toStdString()));
    std::string tokenLine;
    std::getline(in, tokenLine);
    ReferenceDecoding decoding;
    for (const double token : WhisperFixtures::numbers(tokenLine))
        decoding.tokens.push_back(int(token));
    in >> decoding.noSpeech >> decoding.averageLogProb >> decoding.smallestGap;
    return in ? std::optional(decoding) : std::nullopt;
}

// With the application's vocabulary prompt and without one, at full size: the runtime and the
// reference both decode exactly the sentence's words, then the end of text, with an average log
// probability of about 0 and the chosen logit far above the next; the runtime needs no fallback.
class WhisperSpeakingModelReferenceTest : public testing::TestWithParam<std::optional<QString>>
{ };

TEST_P(WhisperSpeakingModelReferenceTest, DecodesItsSentenceLikeTheReference)
{
    const std::optional<QString> &prompt = GetParam();
    const QTemporaryDir folder;
    const QString model = folder.filePath(QStringLiteral("tiny.bin"));
    ASSERT_TRUE(writeSpeakingModel(QStringLiteral("tiny"), model, prompt));
    WhisperContext context(model.toStdString(), 4);
    const WhisperTokenizer &tokenizer = context.tokenizer();
    const std::vector<int> words = tokenizer.encode(" " + sentence);
    ASSERT_EQ(words.size(), size_t(sentenceWords));
    const WhisperDecodingOptions options = applicationOptions(prompt, tokenizer);
    EXPECT_EQ(options.promptTokens.empty(), !prompt);
    const std::vector<float> audio = chirp(4.0);

    const std::optional<ReferenceDecoding> expected
        = referenceDecoding(model, audio, options.promptTokens, words, folder);
    ASSERT_TRUE(expected);
    EXPECT_EQ(expected->tokens, words);
    EXPECT_GT(expected->averageLogProb, -1e-3);
    EXPECT_GT(expected->smallestGap, 20.0);

    const WhisperResult result = context.transcribe(audio, options).at(0);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].tokens, words);
    EXPECT_EQ(result.text, sentence);
    EXPECT_EQ(result.timings.fallbacks, 0);
    EXPECT_EQ(result.timings.decodedTokens, sentenceWords);
    EXPECT_NEAR(result.segments[0].averageLogProb, expected->averageLogProb, 1e-4);
    EXPECT_NEAR(result.segments[0].noSpeechProb, expected->noSpeech, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Prompts, WhisperSpeakingModelReferenceTest,
                         testing::Values(std::optional(MathVocabulary::defaultPrompt()),
                                         std::optional<QString>()),
                         [](const auto &info) {
                             return info.param ? std::string("ApplicationPrompt")
                                               : std::string("NoPrompt");
                         });

// The size the latency benchmark and the end-to-end test use: the same sentence from speech-like
// sound, noise, silence and a clip of a second, at one and at several threads.
TEST(WhisperSpeakingModelTest, SaysTheSameWhateverItHears)
{
    const QTemporaryDir folder;
    const QString model = folder.filePath(QStringLiteral("base.bin"));
    const QString prompt = MathVocabulary::defaultPrompt();
    ASSERT_TRUE(writeSpeakingModel(QStringLiteral("base"), model, prompt));
    const std::pair<const char *, std::vector<float>> heard[] = {
        {"tone", chirp(6.0)},
        {"noise", noise(3.0)},
        {"silence", std::vector<float>(16000 * 2, 0.0f)},
        {"one second", chirp(1.0)},
    };
    for (const int threads : {1, 4}) {
        WhisperContext context(model.toStdString(), threads);
        const WhisperDecodingOptions options = applicationOptions(prompt, context.tokenizer());
        for (const auto &[name, audio] : heard) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " threads");
            const WhisperResult result = context.transcribe(audio, options).at(0);
            EXPECT_EQ(result.text, sentence);
            EXPECT_EQ(result.timings.fallbacks, 0);
            EXPECT_EQ(result.timings.decodedTokens, sentenceWords);
        }
    }
}

// The writer refuses sentences it cannot speak, and writes nothing usable for them.
TEST(WhisperSpeakingModelTest, RefusesAnEmptyOrOverlongSentence)
{
    const QTemporaryDir folder;
    const QString model = folder.filePath(QStringLiteral("tiny.bin"));
    QStringList tooMany;
    for (int i = 0; i < 201; ++i)
        tooMany << QStringLiteral("word");
    for (const QString &refused : {QString(), QStringLiteral("   "), tooMany.join(u' ')}) {
        EXPECT_NE(run(tool(),
                      {QStringLiteral("--write-model"), QStringLiteral("tiny"), model,
                       QStringLiteral("f16"), QStringLiteral("--says"), refused},
                      60000),
                  0)
            << refused.size() << " characters";
        EXPECT_FALSE(QFileInfo::exists(model));
    }
    EXPECT_NE(run(tool(),
                  {QStringLiteral("--write-model"), QStringLiteral("tiny"), model,
                   QStringLiteral("f16"), QStringLiteral("--says")},
                  60000),
              0);
}

} // namespace
