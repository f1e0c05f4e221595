#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace Whisper {

class WhisperLogitSource;
class WhisperTokenizer;

enum class WhisperTask { transcribe, translate };

// Everything one transcription call decides. Timestamps are never predicted: every window is
// decoded after the no-timestamps token and the text skips special tokens.
struct WhisperDecodingOptions
{
    WhisperTask task = WhisperTask::transcribe;
    // None: detected when detectLanguage is on, else English.
    std::optional<std::string> language = "en";
    bool detectLanguage = false;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    // Tokens sampled per window at most (also bounded by the text context).
    int sampleLength = 224;
    int topK = 5;
    std::vector<int> promptTokens;
    std::vector<int> prefixTokens;
    std::vector<int> suppressTokens;
    bool suppressBlank = false;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    // A window after the first that holds less audio than this (seconds) is not decoded.
    double windowClipTime = 1.0;
    // Encode only the mel frames that hold audio when a window is shorter than 30 seconds.
    bool shortenAudioContext = false;
    uint64_t seed = 0;
};

// One window's outcome after any fallbacks.
struct WhisperWindowResult
{
    std::vector<int> tokens; // sampled text tokens, without the end of text
    double averageLogProb = 0;
    double firstTokenLogProb = 0;
    double noSpeechProb = 0;
    double compressionRatio = 0;
    float temperature = 0;
    int fallbacks = 0;
    bool silent = false; // judged silence: yields no text
};

namespace WhisperDecoding {

// The tokens that start a window: the previous text (after the start-of-previous token, at most
// half the text context), start of transcript, language and task (multilingual models), no
// timestamps, then the prefix. `sotIndex` receives the position of the start-of-transcript token.
std::vector<int> initialTokens(const WhisperTokenizer &tokenizer,
                               const WhisperDecodingOptions &options, std::span<const int> previous,
                               std::optional<int> languageToken, int textContext, size_t &sotIndex);

// Decodes one window whose audio the source already attends to, falling back to higher
// temperatures as the thresholds ask.
WhisperWindowResult decodeWindow(WhisperLogitSource &source, const WhisperTokenizer &tokenizer,
                                 const WhisperDecodingOptions &options,
                                 std::span<const int> previous, std::optional<int> languageToken,
                                 int textContext, std::mt19937_64 &random);

// The most likely language token after start of transcript.
int detectLanguage(WhisperLogitSource &source, const WhisperTokenizer &tokenizer);

// UTF-8 bytes of the text over their zlib-compressed size (0 for empty text).
double compressionRatio(const std::string &text);

} // namespace WhisperDecoding

} // namespace Whisper
