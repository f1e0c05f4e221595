/*
 * Turns logits into the text tokens of one audio window. decodeWindow builds the prompt with
 * initialTokens, then runs sampleOnce at rising temperatures until an attempt passes the
 * thresholds, counts as silence, or the attempts run out. Each attempt resets the source and feeds
 * the whole prompt again, so nothing carries over between attempts except the state of the random
 * generator. The audio is not passed in here: a WhisperDecoder must have been given the window
 * through setAudio first. detectLanguage also resets the source, so it cannot run in the middle of
 * an attempt.
 */
#include "WhisperDecoding.h"

#include "WhisperDecoder.h"
#include "WhisperError.h"
#include "WhisperTokenizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <zlib.h>

namespace Whisper::WhisperDecoding {

namespace {

// Minus infinity becomes a probability of exactly zero in logSoftmax, so a blocked token adds
// nothing to the sum and the remaining tokens share the whole probability.
constexpr float blocked = -std::numeric_limits<float>::infinity();

// Log-softmax of a row, in double for stable sums over large vocabularies.
std::vector<double> logSoftmax(std::span<const float> logits)
{
    // Subtracting the peak keeps every exponent at or below zero, so exp cannot overflow. Logits
    // {1000, 1000} give a sum of 2 and a logSum of 1000.693, so each result is -0.693.
    const float peak = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (float value : logits)
        sum += std::exp(double(value) - peak);
    const double logSum = std::log(sum) + peak;
    std::vector<double> result(logits.size());
    for (size_t i = 0; i < logits.size(); ++i)
        result[i] = double(logits[i]) - logSum;
    return result;
}

// Draws one of the topK highest logits, with weights relative to the best one. The temperature
// divides the differences, so it must be above zero; sampleOnce takes the plain maximum otherwise.
// Logits 2, 1, 0 with topK 2 and temperature 0.5 give weights 1 and 0.135, which the distribution
// normalises to about 0.88 and 0.12.
int sampleTopK(std::span<const float> logits, float temperature, int topK, std::mt19937_64 &random)
{
    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    const size_t k = std::clamp<size_t>(size_t(std::max(topK, 1)), 1, order.size());
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(k), order.end(),
                      [&](int a, int b) { return logits[a] > logits[b]; });
    std::vector<double> weights;
    for (size_t i = 0; i < k; ++i)
        weights.push_back(
            logits[order[i]] == blocked
                ? 0.0
                : std::exp(double(logits[order[i]] - logits[order[0]]) / temperature));
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    return order[pick(random)];
}

// The tokens leave out the end of text, while sumLogProb includes its log probability when it was
// sampled.
struct Attempt
{
    std::vector<int> tokens;
    double sumLogProb = 0;
    double firstLogProb = 0;
    double noSpeechProb = 0;
};

Attempt sampleOnce(WhisperLogitSource &source, const WhisperTokenizer &tokenizer,
                   const WhisperDecodingOptions &options, std::span<const int> initial,
                   size_t sotIndex, int maxTokens, float temperature, std::mt19937_64 &random)
{
    const WhisperSpecialTokens &special = tokenizer.specialTokens();
    const size_t vocabulary = size_t(tokenizer.vocabularySize());
    Attempt attempt;
    source.reset();
    const size_t last = initial.size() - 1;
    // The start-of-transcript row comes first and the last row predicts the first new token. When
    // both are the same position, one row serves for both.
    const std::vector<size_t> rows
        = sotIndex == last ? std::vector<size_t> {last} : std::vector<size_t> {sotIndex, last};
    std::vector<float> logits = source.feed(initial, rows);
    if (logits.size() != rows.size() * vocabulary)
        throw WhisperError("logit source returned a row of the wrong size");
    // The no-speech probability is read where the model predicts the token after start of
    // transcript.
    attempt.noSpeechProb = std::exp(logSoftmax({logits.data(), vocabulary})[special.noSpeech]);
    // Keeps the last row only. The no-speech probability has to be read before this, while its row
    // is still there and no token is blocked.
    logits.erase(logits.begin(), logits.end() - std::ptrdiff_t(vocabulary));

    std::vector<int> blank;
    if (options.suppressBlank) {
        blank = tokenizer.encode(" ");
        blank.push_back(special.endOfText);
    }
    for (int step = 0; step < maxTokens; ++step) {
        // No special token but the end of text may be sampled (timestamps are never predicted).
        std::fill(logits.begin() + special.endOfText + 1, logits.end(), blocked);
        for (int id : options.suppressTokens)
            if (id >= 0 && size_t(id) < vocabulary)
                logits[size_t(id)] = blocked;
        if (step == 0)
            for (int id : blank)
                logits[size_t(id)] = blocked;
        // Taken after blocking but before any temperature, so the scores of attempts at different
        // temperatures are comparable.
        const std::vector<double> logProbs = logSoftmax(logits);
        const int token = temperature > 0.0f
            ? sampleTopK(logits, temperature, options.topK, random)
            : int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        const double logProb = logProbs[size_t(token)];
        if (step == 0)
            attempt.firstLogProb = logProb;
        attempt.sumLogProb += logProb;
        if (token == special.endOfText)
            break;
        attempt.tokens.push_back(token);
        // The last permitted token is not fed, since the logits after it would go unused.
        if (step + 1 < maxTokens) {
            const int next[] = {token};
            const size_t row[] = {0};
            logits = source.feed(next, row);
        }
    }
    return attempt;
}

} // namespace

std::vector<int> initialTokens(const WhisperTokenizer &tokenizer,
                               const WhisperDecodingOptions &options, std::span<const int> previous,
                               std::optional<int> languageToken, int textContext, size_t &sotIndex)
{
    const WhisperSpecialTokens &special = tokenizer.specialTokens();
    std::vector<int> tokens;
    if (!previous.empty()) {
        // Keeps the newest tokens of the previous text. With a context of 448 that is at most 223,
        // which with the start-of-previous token fills 224 positions, half the context.
        const size_t keep = std::min(previous.size(), size_t(textContext / 2 - 1));
        tokens.push_back(special.startOfPrevious);
        tokens.insert(tokens.end(), previous.end() - std::ptrdiff_t(keep), previous.end());
    }
    // Zero without previous text, otherwise the number of kept tokens plus one.
    sotIndex = tokens.size();
    tokens.push_back(special.startOfTranscript);
    if (special.multilingual) {
        tokens.push_back(languageToken.value_or(*tokenizer.languageToken("en")));
        tokens.push_back(options.task == WhisperTask::translate ? special.translate
                                                                : special.transcribe);
    }
    tokens.push_back(special.noTimestamps);
    // The prefix ends the prompt, so sampling continues from it; its tokens are not part of the
    // window's result.
    tokens.insert(tokens.end(), options.prefixTokens.begin(), options.prefixTokens.end());
    return tokens;
}

WhisperWindowResult decodeWindow(WhisperLogitSource &source, const WhisperTokenizer &tokenizer,
                                 const WhisperDecodingOptions &options,
                                 std::span<const int> previous, std::optional<int> languageToken,
                                 int textContext, std::mt19937_64 &random)
{
    size_t sotIndex = 0;
    const std::vector<int> initial
        = initialTokens(tokenizer, options, previous, languageToken, textContext, sotIndex);
    const int room = textContext - int(initial.size());
    if (room <= 0)
        throw WhisperError("prefix tokens leave no room in the text context");
    // Prompt and sampled tokens together never exceed the text context. A negative sampleLength
    // counts as zero.
    const int maxTokens = std::min(std::max(options.sampleLength, 0), room);

    WhisperWindowResult result;
    const int attempts = 1 + std::max(options.temperatureFallbackCount, 0);
    for (int attemptIndex = 0; attemptIndex < attempts; ++attemptIndex) {
        // A start of 0 with an increment of 0.2 and a fallback count of 5 gives up to six
        // attempts, from 0 to 1.0.
        const float temperature
            = options.temperature + options.temperatureIncrementOnFallback * attemptIndex;
        const Attempt attempt = sampleOnce(source, tokenizer, options, initial, sotIndex, maxTokens,
                                           temperature, random);
        // Every attempt overwrites the result, so when all of them miss the thresholds the last
        // one stands.
        result.tokens = attempt.tokens;
        result.temperature = temperature;
        result.fallbacks = attemptIndex;
        result.noSpeechProb = attempt.noSpeechProb;
        result.firstTokenLogProb = attempt.firstLogProb;
        // The extra one counts the end of text: three tokens and the end with a sum of -2.0
        // average -0.5. It also keeps the divisor above zero when no token was sampled.
        result.averageLogProb = attempt.sumLogProb / double(attempt.tokens.size() + 1);
        result.compressionRatio = compressionRatio(tokenizer.decode(attempt.tokens));

        const bool lowLogProb
            = options.logProbThreshold && result.averageLogProb < *options.logProbThreshold;
        // A high no-speech probability is not enough alone: the tokens must also score badly.
        // Without a logProbThreshold no window is silent.
        result.silent = options.noSpeechThreshold
            && result.noSpeechProb > *options.noSpeechThreshold && lowLogProb;
        const bool needsFallback = (options.compressionRatioThreshold
                                    && result.compressionRatio > *options.compressionRatioThreshold)
            || lowLogProb
            || (options.firstTokenLogProbThreshold
                && result.firstTokenLogProb < *options.firstTokenLogProbThreshold);
        // Silence ends the retries even though its low score would ask for a fallback.
        if (result.silent || !needsFallback)
            break;
    }
    // Only the tokens are dropped; the scores still describe the attempt that was judged silent.
    if (result.silent)
        result.tokens.clear();
    return result;
}

int detectLanguage(WhisperLogitSource &source, const WhisperTokenizer &tokenizer)
{
    const WhisperSpecialTokens &special = tokenizer.specialTokens();
    source.reset();
    const int start[] = {special.startOfTranscript};
    const size_t row[] = {0};
    const std::vector<float> logits = source.feed(start, row);
    // Bounded by both the model's languages and the table of codes, so the winning id always has a
    // code. Only the language ids, which are consecutive, compete for the maximum.
    const int count
        = std::min(special.languageCount, int(WhisperTokenizer::languageCodes().size()));
    const auto first = logits.begin() + special.firstLanguage;
    return special.firstLanguage + int(std::max_element(first, first + count) - first);
}

// Repetitive text compresses well and scores high: 300 bytes packed into 100 give 3.0. Empty text
// and a failed compression give 0, which does not exceed a positive threshold and so causes no
// fallback.
double compressionRatio(const std::string &text)
{
    if (text.empty())
        return 0.0;
    // The size goes in as the buffer's capacity, the worst case for this length, and comes back as
    // the bytes actually written.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef *>(text.data()),
                  uLong(text.size()), Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return 0.0;
    return double(text.size()) / double(size);
}

} // namespace Whisper::WhisperDecoding
