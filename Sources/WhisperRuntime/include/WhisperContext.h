#pragma once

#include "WhisperDecoding.h"

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Whisper {

class WhisperDecoder;
class WhisperEncoder;
class WhisperThreads;
class WhisperTokenizer;
struct WhisperModel;

// One decoded window.
struct WhisperSegment
{
    std::string text;
    std::vector<int> tokens;
    double start = 0; // seconds
    double end = 0;
    double noSpeechProb = 0;
    double averageLogProb = 0;
    double compressionRatio = 0;
    float temperature = 0;
};

// Seconds spent, and how often a window was decoded again at a higher temperature.
struct WhisperTimings
{
    double logMel = 0;
    double encoding = 0; // the encoder and the cross-attention keys and values
    double crossKeys = 0; // the keys and values' share of `encoding`
    long encoderFaults = 0; // page faults of the process while the encoder ran
    double decodingLoop = 0;
    int fallbacks = 0;
    int windows = 0;
    int decodedTokens = 0;
    double fullPipeline = 0;
};

struct WhisperResult
{
    std::string text;
    std::string language;
    std::vector<WhisperSegment> segments;
    WhisperTimings timings;
};

// A loaded recogniser. Creation reads the model file and runs one pass the size of a full window
// so the first transcription is not slowed by first-touch costs. Transcriptions on one context run
// one at a time; separate contexts may run side by side.
class WhisperContext
{
public:
    // threadCount ≤ 0 uses every processor the process may run on. Throws WhisperError.
    WhisperContext(const std::string &modelPath, int threadCount);
    ~WhisperContext();

    // 16 kHz mono samples to text; long audio is decoded 30-second window after window.
    std::vector<WhisperResult> transcribe(std::span<const float> samples,
                                          const WhisperDecodingOptions &options);

    const WhisperTokenizer &tokenizer() const { return *tokenizerPart; }
    const WhisperModel &model() const { return *modelPart; }
    int threadCount() const;

private:
    std::mutex mutex;
    std::unique_ptr<WhisperThreads> threads;
    std::unique_ptr<WhisperModel> modelPart;
    std::unique_ptr<WhisperTokenizer> tokenizerPart;
    std::unique_ptr<WhisperEncoder> encoder;
    std::unique_ptr<WhisperDecoder> decoder;
};

} // namespace Whisper
