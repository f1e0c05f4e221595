// The runtime against an independent numpy reference (make_fixtures.py) on small random models of
// every weight type, and its handling of damaged model files.
#include "WhisperFixtures.h"

#include "WhisperContext.h"
#include "WhisperDecoder.h"
#include "WhisperEncoder.h"
#include "WhisperError.h"
#include "WhisperMel.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"
#include "WhisperTokenizer.h"

#include <gtest/gtest.h>

using namespace Whisper;
namespace fx = WhisperFixtures;

namespace {

// Tolerances (absolute): the runtime computes in float32 with a float32 DFT, the reference in
// float64. Measured differences on these models are about 4e-5 (log-mel), 5e-6 (encoder output,
// values of order 1) and 1e-5 (logits up to about 30); the bounds leave room for summation order
// and still catch any wrong layout, scale, offset or dequantisation.
constexpr double melTolerance = 5e-4;
constexpr double encoderTolerance = 1e-4;
constexpr double logitTolerance = 5e-4;

// Only the name's stem is given here; the reference files of a model share that stem, so "q5_0"
// leads to q5_0.bin, q5_0.encoder.f32, q5_0.logits.f32 and so on.
std::filesystem::path modelPath(const std::string &name)
{
    return fx::folder() / (name + ".bin");
}

// Each entry serves three times: as the test parameter, as the stem of the fixture files, and as
// the suffix of the test's name. The last use limits entries to letters, digits and underscores,
// without duplicates, as GoogleTest requires. A new entry needs its reference files too.
std::vector<std::string> modelNames()
{
    return {"f32", "f16", "q8_0", "q5_0", "q5_1", "q4_0", "multilingual"};
}

// The values pass through double, which holds token ids exactly, so the cast back to int loses
// nothing.
std::vector<int> ints(const std::string &line)
{
    std::vector<int> values;
    for (double value : fx::numbers(line))
        values.push_back(int(value));
    return values;
}

// The parameter is a model name from modelNames(). Each test loads that model and compares one
// stage with the reference files of the same stem.
class WhisperReference : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        WhisperOps::useSingleThreadedBlas();
        // A fatal failure in SetUp keeps the test body from running, so a failed generation is
        // reported once here and not as a string of unreadable files.
        ASSERT_TRUE(std::filesystem::exists(fx::folder() / "manifest.txt"))
            << "numpy reference could not be generated";
    }
    // Held by the fixture so that it outlives the models, encoders and decoders which the test
    // bodies create as locals and which work with it.
    WhisperThreads threads {3};
};

} // namespace

TEST(WhisperLogMel, MatchesReferenceForAClipShorterThanAWindow)
{
    WhisperOps::useSingleThreadedBlas();
    WhisperThreads threads(4);
    const WhisperModel model = WhisperModel::load(modelPath("f32"));
    const std::vector<float> signal = fx::floats("signal.f32");
    const WhisperLogMel mel = WhisperMel::compute(signal, model, threads);
    const std::vector<float> expected = fx::floats("mel.f32");
    EXPECT_EQ(mel.mels, 80);
    // One frame per 160 samples, counted over the clip plus one whole window of further samples.
    // The division rounds down, so up to 159 samples left at the end add no frame.
    EXPECT_EQ(mel.frames, int((signal.size() + WhisperMel::windowSamples) / 160));
    EXPECT_LT(fx::maxDifference(mel.values, expected), melTolerance);
}

// The input is the reference log-mel, not the runtime's own, so a difference found here comes from
// the encoder or the weights and not from the mel step.
TEST_P(WhisperReference, EncoderOutputMatches)
{
    const WhisperModel model = WhisperModel::load(modelPath(GetParam()), &threads);
    WhisperEncoder encoder(model, threads);
    const std::vector<float> mel = fx::floats("mel.f32");
    const std::vector<float> encoded = encoder.encode(mel.data(), 1500);
    EXPECT_LT(fx::maxDifference(encoded, fx::floats(GetParam() + ".encoder.f32")),
              encoderTolerance);
}

// Starts from the reference encoder output for the same reason: encoder differences stay out of
// the logits. The pieces must give the same rows as the whole sequence, which holds only if cached
// keys, values and positions carry over between feeds.
TEST_P(WhisperReference, DecoderLogitsMatchWhenFedInPieces)
{
    const WhisperModel model = WhisperModel::load(modelPath(GetParam()), &threads);
    WhisperDecoder decoder(model, threads);
    const std::vector<float> audio = fx::floats(GetParam() + ".encoder.f32");
    decoder.setAudio(audio.data(), 1500);
    const std::vector<int> sequence = ints(fx::lines(GetParam() + ".sequence.txt").at(0));
    const std::vector<float> expected = fx::floats(GetParam() + ".logits.f32");
    const size_t vocabulary = size_t(model.hparams.nVocab);
    // One row of nVocab logits for each token of the sequence, in order. The fatal check comes
    // first so that the comparison below has rows to match.
    ASSERT_EQ(expected.size(), sequence.size() * vocabulary);

    // Three feeds exercise the key/value cache: a prefill, one token, then the rest.
    std::vector<float> logits;
    size_t at = 0;
    // The sequence must hold more than four tokens: the last count is unsigned and would wrap
    // below four. Ten tokens, for example, are fed as 3, 1 and 6, starting at 0, 3 and 4.
    for (size_t count : {size_t(3), size_t(1), sequence.size() - 4}) {
        // Row numbers count from the start of the part being fed, not from the start of the
        // sequence, so they begin at zero again for each feed. Asking for all of them makes the
        // appended parts line up with the reference rows.
        std::vector<size_t> rows(count);
        std::iota(rows.begin(), rows.end(), 0);
        const auto part = decoder.feed(std::span(sequence).subspan(at, count), rows);
        logits.insert(logits.end(), part.begin(), part.end());
        at += count;
    }
    EXPECT_EQ(decoder.tokenCount(), int(sequence.size()));
    EXPECT_LT(fx::maxDifference(logits, expected), logitTolerance);
}

// Runs the whole path from samples to text, with earlier text in front. No fallback is allowed, so
// the result is the first greedy attempt, which is what the reference describes.
TEST_P(WhisperReference, GreedyTranscriptionGivesTheReferenceTokens)
{
    WhisperContext context(modelPath(GetParam()).string(), 2);
    WhisperDecodingOptions options;
    options.promptTokens = {11, 22, 33};
    options.sampleLength = 10;
    options.temperatureFallbackCount = 0;
    const std::vector<float> signal = fx::floats("signal.f32");
    const auto results = context.transcribe(signal, options);
    // The first line holds the tokens; the second holds the no-speech probability and then the
    // average log probability.
    const auto reference = fx::lines(GetParam() + ".greedy.txt");
    const std::vector<double> figures = fx::numbers(reference.at(1));

    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].segments.size(), 1u);
    const WhisperSegment &segment = results[0].segments[0];
    EXPECT_EQ(segment.tokens, ints(reference.at(0)));
    // The bound is relative, because this probability can be tiny: for 1e-6 it allows 2e-8, where
    // a fixed bound would accept almost anything. The added 1e-12 keeps a little room when the
    // reference is close to zero.
    EXPECT_NEAR(segment.noSpeechProb, figures.at(0), 0.02 * figures.at(0) + 1e-12);
    EXPECT_NEAR(segment.averageLogProb, figures.at(1), 1e-3);
    EXPECT_EQ(segment.text, context.tokenizer().decode(segment.tokens));
    // Holds for the multilingual model as well: this test neither names a language nor asks for
    // detection.
    EXPECT_EQ(results[0].language, "en");
    EXPECT_EQ(results[0].timings.windows, 1);
    EXPECT_EQ(results[0].timings.fallbacks, 0);
    EXPECT_GE(results[0].timings.fullPipeline,
              results[0].timings.encoding + results[0].timings.decodingLoop);
}

// A different split of the work may change the order of float sums, so only the chosen tokens are
// compared, not the probabilities. The run with a count of one is the baseline for 4 and 8.
TEST_P(WhisperReference, GreedyTokensDoNotDependOnTheThreadCount)
{
    const std::vector<float> signal = fx::floats("signal.f32");
    WhisperDecodingOptions options;
    options.sampleLength = 10;
    options.temperatureFallbackCount = 0;
    std::vector<std::vector<int>> tokens;
    for (int count : {1, 4, 8}) {
        WhisperContext context(modelPath(GetParam()).string(), count);
        const auto results = context.transcribe(signal, options);
        ASSERT_EQ(results.at(0).segments.size(), 1u);
        tokens.push_back(results[0].segments[0].tokens);
    }
    EXPECT_EQ(tokens[1], tokens[0]);
    EXPECT_EQ(tokens[2], tokens[0]);
}

INSTANTIATE_TEST_SUITE_P(EveryWeightType, WhisperReference, ::testing::ValuesIn(modelNames()),
                         [](const auto &info) { return info.param; });

// At 16000 samples a second, 65 s gives windows ending at 30, 60 and 65. With 60.5 s the last half
// second is dropped, yet a clip of 0.5 s in all is still decoded: the rule for short tails must
// not swallow a short recording.
TEST(WhisperContextTest, LongAudioIsDecodedWindowAfterWindowAndShortTailsAreClipped)
{
    WhisperContext context(modelPath("f16").string(), 4);
    const std::vector<float> signal = fx::floats("signal.f32");
    struct Case
    {
        double seconds;
        std::vector<double> windowEnds;
    };
    for (const Case &c :
         {Case {65.0, {30.0, 60.0, 65.0}}, Case {60.5, {30.0, 60.0}}, Case {0.5, {0.5}}}) {
        std::vector<float> samples(size_t(c.seconds * 16000));
        // The fixture clip is repeated end to end, so later windows hold signal too and not
        // silence.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = signal[i % signal.size()];
        WhisperDecodingOptions options;
        options.sampleLength = 2;
        options.temperatureFallbackCount = 0;
        // Random weights give average log probabilities that say nothing about speech, so that
        // threshold is taken out of the decision.
        options.logProbThreshold.reset();
        const WhisperResult result = context.transcribe(samples, options).at(0);
        std::vector<double> ends;
        for (const WhisperSegment &segment : result.segments)
            ends.push_back(segment.end);
        // Exact comparison of doubles works because whole and half seconds have exact binary
        // forms. It also fixes the number of segments at one per window.
        EXPECT_EQ(ends, c.windowEnds) << c.seconds << " s";
        EXPECT_EQ(result.timings.windows, int(c.windowEnds.size()));
        for (size_t i = 0; i < result.segments.size(); ++i)
            EXPECT_DOUBLE_EQ(result.segments[i].start, 30.0 * double(i));
    }
}

// The first half checks that a shortened context still decodes up to the limit of four tokens; the
// second calls the encoder directly with fewer positions than the 1500 of a full window.
TEST(WhisperContextTest, ShortenedAudioContextEncodesOnlyTheFramesWithAudio)
{
    WhisperContext context(modelPath("f32").string(), 2);
    const std::vector<float> signal = fx::floats("signal.f32");
    WhisperDecodingOptions options;
    options.sampleLength = 4;
    options.temperatureFallbackCount = 0;
    options.shortenAudioContext = true;
    const WhisperResult shortened = context.transcribe(signal, options).at(0);
    ASSERT_EQ(shortened.segments.size(), 1u);
    EXPECT_EQ(shortened.segments[0].tokens.size(), 4u);

    WhisperThreads threads(2);
    const WhisperModel model = WhisperModel::load(modelPath("f32"));
    WhisperEncoder encoder(model, threads);
    const std::vector<float> mel = fx::floats("mel.f32");
    const std::vector<float> part = encoder.encode(mel.data(), 365);
    // 365 positions of 32 values each, 11680 in all: the output shrinks with the context and is
    // not padded to the full length. The values themselves are only checked to be finite.
    ASSERT_EQ(part.size(), size_t(365) * 32);
    for (float value : part)
        ASSERT_TRUE(std::isfinite(value));
}

// The steps share one options object and build on each other: a named language wins, no language
// without detection gives "en", and detection gives a code from the list.
TEST(WhisperContextTest, LanguageIsDetectedOnlyWhenAskedAndUnknownLanguagesFail)
{
    WhisperContext context(modelPath("multilingual").string(), 2);
    const std::vector<float> signal = fx::floats("signal.f32");
    WhisperDecodingOptions options;
    options.sampleLength = 1;
    options.temperatureFallbackCount = 0;
    options.language = "de";
    EXPECT_EQ(context.transcribe(signal, options).at(0).language, "de");

    options.language.reset();
    EXPECT_EQ(context.transcribe(signal, options).at(0).language, "en");
    options.detectLanguage = true;
    const std::string detected = context.transcribe(signal, options).at(0).language;
    const auto &codes = WhisperTokenizer::languageCodes();
    // The search stops before the last code, and that position also stands for "not found", so a
    // detected language equal to the last code fails as well.
    EXPECT_NE(std::find(codes.begin(), codes.end() - 1, detected), codes.end() - 1) << detected;

    // Detection is still on here, so an unknown name must be refused rather than quietly replaced
    // by a detected language.
    options.language = "xx";
    EXPECT_THROW(context.transcribe(signal, options), WhisperError);
}

// One bad sample in an otherwise plain second of audio is enough. Both passes write to the same
// index, so infinity is tested without the NaN still being present.
TEST(WhisperContextTest, SamplesThatAreNotFiniteAreRefused)
{
    WhisperContext context(modelPath("f16").string(), 1);
    std::vector<float> samples(16000, 0.1f);
    for (float bad : {NAN, INFINITY}) {
        samples[1234] = bad;
        EXPECT_THROW(context.transcribe(samples, {}), WhisperError);
    }
}

// ---------------------------------------------------------------- damaged model files

namespace {

// Gives the message of the WhisperError raised while loading these bytes, or an empty string if
// they load. Other exception types pass through and fail the test. The process id in the name
// keeps test processes running in parallel from overwriting each other's file.
std::string loadError(const std::string &bytes)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("whisper-damaged-" + std::to_string(::getpid()) + ".bin");
    {
        // The inner block closes the stream, which flushes it, before the file is loaded;
        // otherwise the loader could see fewer bytes than intended.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::string message;
    try {
        WhisperContext context(path.string(), 1);
    } catch (const WhisperError &error) {
        message = error.what();
    }
    std::filesystem::remove(path);
    return message;
}

// Overwrites four bytes in place, in the machine's byte order, without changing the length. The
// caller must leave four bytes after the offset; memcpy allows offsets that are not aligned.
void putInt(std::string &bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Offsets in the f16 fixture: 4-byte magic, eleven header ints, then the mel filters.
constexpr size_t headerEnd = 48;
// Two ints give the filter count and width, then 80 × 201 floats follow: 48 + 8 + 64320 = 64376.
constexpr size_t vocabularyStart = headerEnd + 8 + 80 * 201 * 4;

} // namespace

TEST(WhisperModelFile, TruncatedFilesFailWithAClearMessage)
{
    const std::string bytes = fx::readText(modelPath("f16"));
    // The cuts fall inside fields as well as between them: 3 is within the magic, 20 within the
    // header, headerEnd + 6 within the second filter dimension, vocabularyStart + 2 within the
    // token count. The last case lacks a single byte of tensor data.
    for (size_t length :
         {size_t(0), size_t(3), size_t(4), size_t(20), headerEnd, headerEnd + 6, size_t(30000),
          vocabularyStart + 2, vocabularyStart + 1000, bytes.size() / 2, bytes.size() - 1}) {
        const std::string message = loadError(bytes.substr(0, length));
        EXPECT_FALSE(message.empty()) << length;
        const bool clear = message.find("truncated") != std::string::npos
            || message.find("empty") != std::string::npos;
        EXPECT_TRUE(clear) << length << ": " << message;
    }
}

TEST(WhisperModelFile, CorruptedFieldsFailWithAClearMessage)
{
    const std::string original = fx::readText(modelPath("f16"));
    // The first tensor header follows the vocabulary.
    size_t firstTensor = vocabularyStart + 4;
    int32_t tokens;
    std::memcpy(&tokens, original.data() + vocabularyStart, 4);
    // Tokens are stored as a four-byte length followed by their bytes, so the position can only be
    // found by walking them all; a token of two bytes moves it by six.
    for (int32_t i = 0; i < tokens; ++i) {
        uint32_t length;
        std::memcpy(&length, original.data() + firstTensor, 4);
        firstTensor += 4 + length;
    }
    struct Case
    {
        std::string name;
        std::function<void(std::string &)> damage;
        std::string expected;
    };
    // Each case damages one place and names a piece of the expected message, which shows that the
    // intended check fired and not a later one. From firstTensor on, the offsets are 0 for the
    // dimension count, 4 for the name length, 8 for the type and 12 for the first extent.
    const std::vector<Case> cases {
        {"magic", [](std::string &b) { b[0] = 'x'; }, "bad magic"},
        {"vocabulary size", [](std::string &b) { putInt(b, 4, 1000); }, "vocabulary size"},
        {"audio context", [](std::string &b) { putInt(b, 8, 1499); }, "audio context"},
        {"negative layers", [](std::string &b) { putInt(b, 20, -3); }, "out of range"},
        {"head count", [](std::string &b) { putInt(b, 16, 5); }, "multiple of the head"},
        {"filter width", [](std::string &b) { putInt(b, headerEnd + 4, 200); }, "201"},
        {"token count", [](std::string &b) { putInt(b, vocabularyStart, 60000); },
         "too many tokens"},
        {"token length", [](std::string &b) { putInt(b, vocabularyStart + 4, 0x7fffffff); },
         "too long"},
        {"dimensions", [&](std::string &b) { putInt(b, firstTensor, 9); }, "dimensions"},
        {"name length", [&](std::string &b) { putInt(b, firstTensor + 4, -1); }, "name length"},
        {"type", [&](std::string &b) { putInt(b, firstTensor + 8, 99); },
         "unsupported tensor type"},
        {"huge extent", [&](std::string &b) { putInt(b, firstTensor + 12, 0x7fffffff); },
         "too large"},
        {"extent past the end", [&](std::string &b) { putInt(b, firstTensor + 12, 3000); },
         "truncated"},
        {"zero extent", [&](std::string &b) { putInt(b, firstTensor + 12, 0); }, "extent"},
        {"wrong shape",
         [&](std::string &b) {
             int32_t dims;
             std::memcpy(&dims, b.data() + firstTensor, 4);
             // Swap the first two extents of the first tensor (a matrix).
             int32_t e0, e1;
             std::memcpy(&e0, b.data() + firstTensor + 12, 4);
             std::memcpy(&e1, b.data() + firstTensor + 16, 4);
             // Swapping keeps the element count, so the data still fits the file and only the
             // comparison with the expected shape can object. The two extents must differ for this
             // to be damage at all.
             putInt(b, firstTensor + 12, e1);
             putInt(b, firstTensor + 16, e0);
             ASSERT_GE(dims, 2);
         },
         "has the shape"},
        {"renamed tensor", [&](std::string &b) { b[firstTensor + 12 + 4 * 3] = 'X'; },
         "lacks the tensor"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that one damage never hides or causes the error of the
        // next.
        std::string bytes = original;
        c.damage(bytes);
        const std::string message = loadError(bytes);
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
    }
}

TEST(WhisperModelFile, MissingFileAndNonFiniteWeightsAreRefused)
{
    try {
        WhisperContext context("/nonexistent/model.bin", 1);
        FAIL() << "created from a missing file";
    } catch (const WhisperError &error) {
        EXPECT_NE(std::string(error.what()).find("cannot open"), std::string::npos);
    }
    // The f32 model's last tensor is decoder.ln.bias, stored as f32: make its last value NaN.
    std::string bytes = fx::readText(modelPath("f32"));
    const float nan = NAN;
    // Overwriting the final four bytes leaves header, shapes and length valid, so only a check of
    // the weights themselves can notice it.
    std::memcpy(bytes.data() + bytes.size() - 4, &nan, 4);
    EXPECT_NE(loadError(bytes).find("not finite"), std::string::npos);
}

// ---------------------------------------------------------------- tokenizer

TEST(WhisperTokenizerTest, SpecialTokensFollowTheVocabularySize)
{
    struct Case
    {
        int nVocab;
        bool multilingual;
        int eot, sot, languages, translate, transcribe, previous, noSpeech, noTimestamps;
    };
    // The ids follow from the start of transcript and the language count: 50258 + 1 + 99 = 50358
    // for translate. The English-only size puts them one lower, and the hundredth language of
    // 51866 moves the task tokens and those after them one higher.
    for (const Case &c :
         {Case {51864, false, 50256, 50257, 99, 50357, 50358, 50360, 50361, 50362},
          Case {51865, true, 50257, 50258, 99, 50358, 50359, 50361, 50362, 50363},
          Case {51866, true, 50257, 50258, 100, 50359, 50360, 50362, 50363, 50364}}) {
        const auto s = WhisperSpecialTokens::forVocabularySize(c.nVocab);
        EXPECT_EQ(s.multilingual, c.multilingual);
        EXPECT_EQ(s.endOfText, c.eot);
        EXPECT_EQ(s.startOfTranscript, c.sot);
        EXPECT_EQ(s.languageCount, c.languages);
        EXPECT_EQ(s.translate, c.translate);
        EXPECT_EQ(s.transcribe, c.transcribe);
        EXPECT_EQ(s.startOfPrevious, c.previous);
        EXPECT_EQ(s.noSpeech, c.noSpeech);
        EXPECT_EQ(s.noTimestamps, c.noTimestamps);
        EXPECT_EQ(s.timestampBegin, c.noTimestamps + 1);
    }
    // The vocabularies are empty because language tokens depend on the size alone. Id 50358 is
    // "yue" in the larger one but translate in the smaller, so ids must not be carried from one to
    // the other.
    const WhisperTokenizer v2({}, 51865), v3({}, 51866);
    EXPECT_EQ(v2.languageToken("en"), 50259);
    EXPECT_EQ(v2.languageToken("de"), 50261);
    EXPECT_EQ(v2.languageToken("yue"), std::nullopt);
    EXPECT_EQ(v3.languageToken("yue"), 50358);
    EXPECT_EQ(v3.languageCode(50358), "yue");
}

// The first 256 entries are the single bytes, so a character literal is its own id and any text
// can be encoded. The five added tokens take ids 256 to 260 in the order listed, and that order is
// their merge rank: the lower id merges first.
TEST(WhisperTokenizerTest, MergesByRankWithinPreTokenizedPieces)
{
    std::vector<std::string> vocabulary;
    for (int b = 0; b < 256; ++b)
        vocabulary.emplace_back(1, char(b));
    const int bc = 256, ab = 257, spaceAbc = 259, apostropheS = 260;
    for (const char *token : {"bc", "ab", " a", " abc", "'s"})
        vocabulary.emplace_back(token);
    const WhisperTokenizer tokenizer(vocabulary, 51864);
    EXPECT_EQ(tokenizer.specialTokenBegin(), 50256);

    struct Case
    {
        std::string text;
        std::vector<int> ids;
    };
    // Merging goes pair by pair. In " abc", "bc" forms first, then " a", and these two join to "
    // abc"; without the space there is no "abc" token to join to, so two ids remain.
    const std::vector<Case> cases {
        // "bc" outranks "ab", so a·bc forms, not ab·c; " a" loses to "ab" the same way.
        {"abc", {'a', bc}},
        {"abcd", {'a', bc, 'd'}},
        {"xab", {'x', ab}},
        {" ab", {' ', ab}},
        // A space joins the word after it; digits, punctuation and runs split apart.
        {" abc", {spaceAbc}},
        {"abc12!", {'a', bc, '1', '2', '!'}},
        {"ab's", {ab, apostropheS}},
        {"a  abc", {'a', ' ', spaceAbc}},
        {"ab\nab", {ab, '\n', ab}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;

    // Decoding must return the exact bytes, whether or not they are valid UTF-8. The explicit
    // length of 12 takes in the literal's closing zero byte, so an embedded null is covered too.
    for (const std::string &text :
         std::vector<std::string> {"Hello, world! It's 3.14  \n\ttabs", "Grüße, 東京 — “quotes”",
                                   std::string("\xff\xfe broken \xc3", 12)})
        EXPECT_EQ(tokenizer.decode(tokenizer.encode(text)), text) << text;
    // Special and out-of-range ids decode to nothing.
    const int ids[] = {'a', 50256, 50300, -1, 99999, 'b'};
    // 50256 is the first special id for this size; 50300 lies above it, and the other two lie
    // outside the vocabulary.
    EXPECT_EQ(tokenizer.decode(ids), "ab");
}

TEST(WhisperTokenizerTest, FixtureVocabularyEncodesKnownWordsAsSingleTokens)
{
    const WhisperContext context(modelPath("f32").string(), 1);
    const WhisperTokenizer &tokenizer = context.tokenizer();
    const std::vector<int> ids = tokenizer.encode(" x equals the squared");
    // Four words, four ids: each word is encoded together with the space before it, and so the
    // leading space returns on decoding.
    EXPECT_EQ(ids.size(), 4u);
    for (int id : ids)
        EXPECT_LT(id, tokenizer.specialTokenBegin());
    EXPECT_EQ(tokenizer.decode(ids), " x equals the squared");
}
