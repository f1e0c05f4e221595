// The decoding loop against scripted logits: greedy and top-k choice, suppression, sample length,
// temperature fallbacks on each threshold, and silence.
#include "WhisperDecoder.h"
#include "WhisperDecoding.h"
#include "WhisperTokenizer.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace Whisper;

namespace {

constexpr int vocabularySize = 51864; // English-only layout: end of text 50256
constexpr int eot = 50256;

// Entry b is the single byte b, so a token id below 256 equals its character code and the scripts
// can write 'h' for a token. The special tokens follow from vocabularySize, not from these 256
// entries.
WhisperTokenizer makeTokenizer()
{
    std::vector<std::string> vocabulary;
    for (int b = 0; b < 256; ++b)
        vocabulary.emplace_back(1, char(b));
    return WhisperTokenizer(vocabulary, vocabularySize);
}

// Logits for the whole vocabulary: each id in peaks gets its value, the rest get base.
std::vector<float> row(std::map<int, float> peaks, float base = 0.0f)
{
    std::vector<float> logits(vocabularySize, base);
    for (auto [id, value] : peaks)
        logits[size_t(id)] = value;
    return logits;
}

// Answers each feed from a script of (attempt, step) → logits; step 0 is the prompt's last row.
class ScriptedLogits : public WhisperLogitSource
{
public:
    std::function<std::vector<float>(int attempt, int step)> script;
    float noSpeechLogit = 0.0f;
    // Starts at -1 so that the first reset makes it attempt 0. It keeps counting over several
    // decodes of one source, so a script that looks at the attempt needs a fresh source for each
    // decode.
    int attempt = -1;
    int step = 0;
    // The tokens of each feed in order. A reset does not clear them, so they pile up over attempts
    // and decodes.
    std::vector<std::vector<int>> feeds;

    void reset() override
    {
        ++attempt;
        step = 0;
    }

    std::vector<float> feed(std::span<const int> tokens, std::span<const size_t> rows) override
    {
        feeds.emplace_back(tokens.begin(), tokens.end());
        std::vector<float> out;
        // Rows before the last carry only the no-speech logit, which is how a test sets the
        // no-speech probability at the start of transcript. A feed that asks for one row skips
        // this loop.
        for (size_t r = 0; r + 1 < rows.size(); ++r) {
            const auto sot = row({{WhisperSpecialTokens::forVocabularySize(vocabularySize).noSpeech,
                                   noSpeechLogit}});
            out.insert(out.end(), sot.begin(), sot.end());
        }
        // The step moves on once per feed, however many tokens were fed: step 0 follows the
        // prompt, step 1 follows the first sampled token, and so on.
        const auto last = script(attempt, step++);
        out.insert(out.end(), last.begin(), last.end());
        return out;
    }
};

// A confident step: the token far above everything else (log probability ≈ 0).
std::vector<float> sure(int token)
{
    // With the others at 0, e^30 is about 1.1e13 against some 50 thousand, so the rest share about
    // 5e-9 of the probability.
    return row({{token, 30.0f}});
}

// A step whose chosen token has log probability ≈ −log(50257) ≈ −10.8.
std::vector<float> unsure(int token)
{
    // A lead of 0.001 is enough for the greedy choice to be certain of its token, yet leaves it
    // hardly likelier than the others.
    return row({{token, 0.001f}});
}

// With no fallbacks allowed, a missed threshold cannot start a second attempt, so tests see the
// result of attempt 0.
WhisperDecodingOptions plainOptions()
{
    WhisperDecodingOptions options;
    options.temperatureFallbackCount = 0;
    return options;
}

// Decodes one window with no language token and a text context of 448 positions. The generator is
// seeded anew on each call, so equal arguments and scripts give equal samples.
WhisperWindowResult decode(ScriptedLogits &source, const WhisperDecodingOptions &options,
                           std::vector<int> previous = {}, uint64_t seed = 1)
{
    std::mt19937_64 random(seed);
    return WhisperDecoding::decodeWindow(source, makeTokenizer(), options, previous, std::nullopt,
                                         448, random);
}

} // namespace

TEST(WhisperDecodingLoop, GreedyTakesTheBestTokenUntilEndOfText)
{
    ScriptedLogits source;
    const std::vector<int> script {'h', 'i', eot};
    source.script = [&](int, int step) { return sure(script[size_t(step)]); };
    const auto result = decode(source, plainOptions(), {5, 6});
    EXPECT_EQ(result.tokens, (std::vector<int> {'h', 'i'}));
    EXPECT_NEAR(result.averageLogProb, 0.0, 1e-6);
    EXPECT_EQ(result.fallbacks, 0);
    // The prompt goes after start-of-previous, then start of transcript and no timestamps; each
    // sampled token is fed back alone.
    const WhisperSpecialTokens special = makeTokenizer().specialTokens();
    // One feed for the prompt, one for 'h' and one for 'i'. The last one brings the end of text,
    // which is neither fed back nor part of the result.
    ASSERT_EQ(source.feeds.size(), 3u);
    EXPECT_EQ(source.feeds[0],
              (std::vector<int> {special.startOfPrevious, 5, 6, special.startOfTranscript,
                                 special.noTimestamps}));
    EXPECT_EQ(source.feeds[1], std::vector<int> {'h'});
}

TEST(WhisperDecodingLoop, AverageLogProbabilityCountsTheEndOfText)
{
    ScriptedLogits source;
    // Two log probabilities enter the average, about -10.8 for 'a' and about 0 for the end of
    // text, which gives about -5.4. Leaving out the end of text would give -10.8.
    source.script = [](int, int step) { return step == 0 ? unsure('a') : sure(eot); };
    const auto result = decode(source, plainOptions());
    // Special tokens other than the end of text are out of the running: 50257 candidates.
    const double chosen = 0.001 - std::log(std::exp(0.001) + eot);
    // In the sum above, eot serves as a count: ids 0 to 50256 may be chosen, so 50256 candidates
    // remain beside 'a', each adding e^0 = 1.
    EXPECT_NEAR(result.firstTokenLogProb, chosen, 1e-6);
    EXPECT_NEAR(result.averageLogProb, chosen / 2, 1e-6);
}

TEST(WhisperDecodingLoop, SampleLengthAndTextContextCapTheTokens)
{
    ScriptedLogits source;
    // The end of text never comes, so only the caps can stop the loop.
    source.script = [](int, int step) { return sure('a' + step % 20); };
    auto options = plainOptions();
    options.sampleLength = 7;
    options.compressionRatioThreshold.reset();
    // The prompt's feed yields the first token and six single-token feeds yield the other six. The
    // feeds are counted before the second decode adds its own.
    EXPECT_EQ(decode(source, options).tokens.size(), 7u);
    EXPECT_EQ(source.feeds.size(), 7u); // the last token is not fed back

    // 448 positions minus the two start tokens leave room for 446.
    options.sampleLength = 10000;
    EXPECT_EQ(decode(source, options).tokens.size(), 446u);
}

TEST(WhisperDecodingLoop, SpecialAndSuppressedTokensAreNeverSampled)
{
    ScriptedLogits source;
    const WhisperSpecialTokens special = makeTokenizer().specialTokens();
    source.script = [&](int, int step) {
        if (step == 1)
            return sure(eot);
        // The three highest logits belong to special tokens, so the space wins only if those are
        // barred. Below it, 'z' and 'y' show which token comes next once the space is barred too.
        return row({{special.timestampBegin + 3, 90.0f},
                    {special.noSpeech, 80.0f},
                    {special.startOfTranscript, 70.0f},
                    {' ', 60.0f},
                    {'z', 50.0f},
                    {'y', 40.0f}});
    };
    auto options = plainOptions();
    EXPECT_EQ(decode(source, options).tokens, std::vector<int> {' '});
    options.suppressTokens = {' '};
    EXPECT_EQ(decode(source, options).tokens, std::vector<int> {'z'});
    options.suppressTokens = {};
    // The list is empty again, so it is the blank rule alone that keeps the space from being the
    // first token.
    options.suppressBlank = true;
    EXPECT_EQ(decode(source, options).tokens, std::vector<int> {'z'});
}

TEST(WhisperDecodingLoop, ThresholdsTriggerFallbacksToHigherTemperatures)
{
    const std::vector<int> varied {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    struct Case
    {
        std::string name;
        // Logits of attempt 0 at each step; later attempts are confident and varied.
        std::function<std::vector<float>(int step)> firstAttempt;
    };
    const std::vector<Case> cases {
        {"low average log probability",
         [&](int step) { return step < 10 ? unsure(varied[size_t(step)]) : sure(eot); }},
        {"compression ratio", [&](int step) { return step < 60 ? sure('a') : sure(eot); }},
        {"low first-token log probability",
         [&](int step) {
             // Six tokens share nearly all the probability: 'a' gets e^2 / (e^2 + 5 e^1.9), about
             // 0.18, a log probability of about -1.7. The ten sure steps after it pull the average
             // up to about -0.16, so the first token is what stands out, not the average.
             if (step == 0)
                 return row(
                     {{'a', 2.0f}, {'v', 1.9f}, {'w', 1.9f}, {'x', 1.9f}, {'y', 1.9f}, {'z', 1.9f}},
                     -30.0f);
             return step < 10 ? sure(varied[size_t(step)]) : sure(eot);
         }},
    };
    for (const Case &c : cases) {
        ScriptedLogits source;
        source.script = [&](int attempt, int step) {
            if (attempt == 0)
                return c.firstAttempt(step);
            // Near-certain steps and ten different letters meet every threshold, so the second
            // attempt is kept. At temperature 0.2 the token is sampled, but a lead of 30 leaves
            // the others no real chance.
            return step < 10 ? sure(varied[size_t(step)]) : sure(eot);
        };
        WhisperDecodingOptions options;
        options.temperatureFallbackCount = 2;
        const auto result = decode(source, options);
        // Two fallbacks are allowed and one is used, since retrying ends with the first attempt
        // that passes.
        EXPECT_EQ(result.fallbacks, 1) << c.name;
        EXPECT_FLOAT_EQ(result.temperature, 0.2f) << c.name;
        EXPECT_EQ(result.tokens, varied) << c.name;
        EXPECT_FALSE(result.silent) << c.name;

        // Without fallbacks the first attempt stands.
        ScriptedLogits again;
        // A new source starts again at attempt 0, which this script depends on.
        again.script = source.script;
        options.temperatureFallbackCount = 0;
        EXPECT_EQ(decode(again, options).fallbacks, 0) << c.name;
        EXPECT_EQ(again.attempt, 0) << c.name;
    }
}

TEST(WhisperDecodingLoop, FallbacksStopAtTheGivenCountWithTheLastAttempt)
{
    ScriptedLogits source;
    // Each attempt writes its own letter, so the tokens tell which attempt was kept. All of them
    // average about -8.1 (three steps of -10.8 and a sure end of text over four), so none passes
    // and attempt 3, with 'n', is the last.
    source.script
        = [](int attempt, int step) { return step < 3 ? unsure('k' + attempt) : sure(eot); };
    WhisperDecodingOptions options;
    options.temperatureFallbackCount = 3;
    options.topK = 1; // sampling among one token is deterministic
    const auto result = decode(source, options);
    EXPECT_EQ(result.fallbacks, 3);
    // Each fallback adds 0.2, so attempts 0 to 3 run at 0, 0.2, 0.4 and 0.6.
    EXPECT_NEAR(result.temperature, 0.6f, 1e-6);
    EXPECT_EQ(result.tokens, std::vector<int>(3, 'k' + 3));
}

TEST(WhisperDecodingLoop, SilenceNeedsBothNoSpeechAndLowLogProbability)
{
    struct Case
    {
        float noSpeechLogit; // against 51863 zeros: 16 gives p ≈ 0.994, 0 gives p ≈ 0.00002
        bool confident;
        bool silent;
        int fallbacks;
    };
    // Likely silence with low log probability ends at once as silent, without fallbacks. Confident
    // text overrides the same no-speech probability. Low log probability alone uses up both
    // fallbacks and is still not silence.
    for (const Case &c : {Case {16.0f, false, true, 0}, Case {16.0f, true, false, 0},
                          Case {0.0f, false, false, 2}}) {
        ScriptedLogits source;
        source.noSpeechLogit = c.noSpeechLogit;
        source.script = [&](int, int step) {
            if (step >= 3)
                return sure(eot);
            return c.confident ? sure('a' + step) : unsure('a' + step);
        };
        WhisperDecodingOptions options;
        options.temperatureFallbackCount = 2;
        options.topK = 1;
        const auto result = decode(source, options);
        EXPECT_EQ(result.silent, c.silent) << c.noSpeechLogit << c.confident;
        EXPECT_EQ(result.fallbacks, c.fallbacks) << c.noSpeechLogit << c.confident;
        // A silent window returns no tokens, though the script offered three letters.
        EXPECT_EQ(result.tokens.empty(), c.silent);
        if (c.noSpeechLogit > 0) {
            EXPECT_GT(result.noSpeechProb, 0.99);
        }
    }
}

TEST(WhisperDecodingLoop, TopKSamplingIsSeededAndStaysAmongTheTopTokens)
{
    auto sampleRun = [](uint64_t seed, int topK) {
        ScriptedLogits source;
        source.script = [](int, int step) {
            if (step >= 200)
                return sure(eot);
            std::map<int, float> peaks;
            // The letters 'a' to 'h' get 10.0 down to 9.3, so at temperature 1 they are nearly
            // even: with topK 3 about 0.37, 0.33 and 0.30, and with topK 8 the rarest still has
            // about 0.09. In 200 draws each allowed letter is all but sure to appear.
            for (int i = 0; i < 8; ++i)
                peaks['a' + i] = 10.0f - 0.1f * float(i);
            return row(peaks);
        };
        WhisperDecodingOptions options;
        options.temperature = 1.0f;
        options.temperatureFallbackCount = 0;
        options.topK = topK;
        // Steps 0 to 199 fill the sample length, so the run stops before the script's end of text.
        options.sampleLength = 200;
        options.compressionRatioThreshold.reset();
        return decode(source, options, {}, seed).tokens;
    };
    const auto first = sampleRun(7, 3);
    EXPECT_EQ(first, sampleRun(7, 3));
    EXPECT_NE(first, sampleRun(8, 3));
    EXPECT_EQ(std::set<int>(first.begin(), first.end()), (std::set<int> {'a', 'b', 'c'}));
    const auto wide = sampleRun(7, 8);
    EXPECT_EQ(std::set<int>(wide.begin(), wide.end()).size(), 8u);
}

TEST(WhisperDecodingLoop, InitialTokensForMultilingualModelsNameLanguageAndTask)
{
    // An empty vocabulary will do, because the test needs only special tokens and their ids come
    // from the vocabulary size.
    const WhisperTokenizer multilingual({}, 51866);
    const auto &s = multilingual.specialTokens();
    WhisperDecodingOptions options;
    options.task = WhisperTask::translate;
    options.prefixTokens = {9, 8};
    // A value that cannot be right here, so the check below fails unless the call sets it.
    size_t sotIndex = 99;
    std::vector<int> previous(400);
    // Each previous token equals its position, so the first one kept shows how many were dropped:
    // 400 - 223 = 177.
    std::iota(previous.begin(), previous.end(), 0);
    const auto tokens = WhisperDecoding::initialTokens(
        multilingual, options, previous, multilingual.languageToken("de"), 448, sotIndex);
    // Only the last 223 previous tokens fit (half the context, less the start-of-previous).
    ASSERT_EQ(tokens.size(), 1 + 223 + 4 + 2u);
    EXPECT_EQ(tokens[0], s.startOfPrevious);
    EXPECT_EQ(tokens[1], 400 - 223);
    // The start-of-previous token and 223 previous tokens take indices 0 to 223.
    EXPECT_EQ(sotIndex, 224u);
    EXPECT_EQ(std::vector<int>(tokens.begin() + 224, tokens.end()),
              (std::vector<int> {s.startOfTranscript, *multilingual.languageToken("de"),
                                 s.translate, s.noTimestamps, 9, 8}));
}

TEST(WhisperDecodingLoop, LanguageDetectionPicksTheLikeliestLanguageToken)
{
    const WhisperTokenizer multilingual({}, 51865);
    const auto &s = multilingual.specialTokens();
    ScriptedLogits source;
    const int german = *multilingual.languageToken("de");
    source.script = [&](int, int) {
        // Built by hand because row() has the size of the English-only vocabulary.
        std::vector<float> logits(51865, 0.0f);
        logits[size_t(german)] = 5.0f;
        logits[size_t(s.transcribe)] = 50.0f; // not a language
        return logits;
    };
    EXPECT_EQ(WhisperDecoding::detectLanguage(source, multilingual), german);
    EXPECT_EQ(source.feeds.at(0), std::vector<int> {s.startOfTranscript});
}

TEST(WhisperDecodingLoop, CompressionRatioOfText)
{
    // Empty text has no ratio to compute and counts as 0, below any positive threshold.
    EXPECT_EQ(WhisperDecoding::compressionRatio(""), 0.0);
    EXPECT_LT(WhisperDecoding::compressionRatio("the quick brown fox"), 2.4);
    EXPECT_GT(WhisperDecoding::compressionRatio(std::string(100, 'a')), 2.4);
}
