/*
 * Turns audio samples into timed text segments. The constructor builds the thread pool, model,
 * tokenizer, encoder and decoder, then runs a dummy pass through them. A transcription computes
 * one mel spectrogram for the whole audio and walks it window by window: the encoder's output goes
 * to the decoder, and the decoded tokens become a segment and the prompt of the next window. The
 * decoder keeps state between calls, so a mutex lets one transcription run at a time.
 */
#include "WhisperContext.h"

#include "WhisperDecoder.h"
#include "WhisperEncoder.h"
#include "WhisperError.h"
#include "WhisperGemm.h"
#include "WhisperMel.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"
#include "WhisperTokenizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/resource.h>

namespace Whisper {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts for the whole process, so the difference between two readings includes faults taken by
// other threads.
long minorFaults()
{
    rusage usage {};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of whitespace alone must stop here: substr would throw with npos as its start.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

WhisperContext::WhisperContext(const std::string &modelPath, int threadCount)
{
    WhisperOps::useSingleThreadedBlas();
    const int count = threadCount > 0 ? threadCount : WhisperThreads::availableProcessors();
    // The model is loaded with these threads, and the encoder and decoder are built on both, so
    // this order of construction matters.
    threads = std::make_unique<WhisperThreads>(count);
    modelPart = std::make_unique<WhisperModel>(WhisperModel::load(modelPath, threads.get()));
    tokenizerPart
        = std::make_unique<WhisperTokenizer>(modelPart->vocabulary, modelPart->hparams.nVocab);
    encoder = std::make_unique<WhisperEncoder>(*modelPart, *threads);
    decoder = std::make_unique<WhisperDecoder>(*modelPart, *threads);

    // Prewarm: one pass the size of a full window through every phase, so that the first
    // transcription finds what later ones find: the mel's tables, the product library's kernels
    // for these shapes and its buffers at their full size, the keys and values of a window and
    // a prefill of the prompt's length.
    const std::vector<float> silence(size_t(WhisperMel::sampleRate), 0.0f);
    std::vector<float> encoded;
    {
        const WhisperGemm::SharedTeam team(*threads);
        const WhisperLogMel mel = WhisperMel::compute(silence, *modelPart, *threads);
        encoded = encoder->encode(mel.values.data(), modelPart->hparams.nAudioCtx);
    }
    decoder->setAudio(encoded.data(), modelPart->hparams.nAudioCtx);
    // Aims for more rows than the library threshold, so that feed takes the library path, but
    // stays within half the text context: with 448 positions the cap is 224 tokens.
    const std::vector<int> prefill(
        size_t(std::min(WhisperOps::libraryRows + 8, modelPart->hparams.nTextCtx / 2)),
        tokenizerPart->specialTokens().startOfTranscript);
    const size_t last[] = {prefill.size() - 1};
    decoder->feed(prefill, last);
    // Forgets the prewarm tokens. The silence stays set as audio until the first window's setAudio
    // replaces it.
    decoder->reset();
}

WhisperContext::~WhisperContext() = default;

int WhisperContext::threadCount() const
{
    return threads->count();
}

namespace {

// The language token the options ask for; none when the model is English-only or the language
// is to be detected.
std::optional<int> askedLanguage(const WhisperTokenizer &tokens,
                                 const WhisperDecodingOptions &options)
{
    // An English-only model ignores the requested language instead of failing, even for a language
    // it does not know.
    if (!tokens.specialTokens().multilingual || !options.language)
        return std::nullopt;
    const std::optional<int> token = tokens.languageToken(*options.language);
    if (!token)
        throw WhisperError("the model does not know the language \"" + *options.language + "\"");
    return token;
}

// The segment a decoded window gives, `frames` long from `seek` (10 ms each).
WhisperSegment segmentOf(const WhisperWindowResult &window, const WhisperTokenizer &tokens,
                         int seek, int frames)
{
    WhisperSegment segment;
    segment.tokens = window.tokens;
    segment.text = tokens.decode(window.tokens);
    // Frames become seconds: seek 3000 with 1500 frames gives 30.0 to 45.0.
    segment.start = seek * 0.01;
    segment.end = (seek + frames) * 0.01;
    segment.noSpeechProb = window.noSpeechProb;
    segment.averageLogProb = window.averageLogProb;
    segment.compressionRatio = window.compressionRatio;
    segment.temperature = window.temperature;
    return segment;
}

} // namespace

std::vector<WhisperResult> WhisperContext::transcribe(std::span<const float> samples,
                                                      const WhisperDecodingOptions &options)
{
    for (float sample : samples)
        if (!std::isfinite(sample))
            throw WhisperError("the audio holds samples that are not finite numbers");
    // Taken after the sample check, so unusable audio fails without waiting. The clock starts
    // below it, so time spent waiting for another transcription is not in fullPipeline.
    std::lock_guard lock(mutex);
    const auto started = std::chrono::steady_clock::now();
    const WhisperHyperParameters &h = modelPart->hparams;
    const WhisperTokenizer &tokens = *tokenizerPart;
    WhisperResult result;

    // Resolved before the mel is computed, so an unknown language fails before the costly work.
    std::optional<int> languageToken = askedLanguage(tokens, options);

    auto phase = std::chrono::steady_clock::now();
    WhisperLogMel mel;
    {
        // On the encoder's team: it is awake when the encoder starts, and the pool's own
        // workers are not woken to spin beside it.
        const WhisperGemm::SharedTeam team(*threads);
        mel = WhisperMel::compute(samples, *modelPart, *threads);
    }
    result.timings.logMel = secondsSince(phase);

    // Only whole hops count. Audio shorter than one hop gives 0 frames, so the loop never runs and
    // the result has no segments.
    const int contentFrames = int(samples.size() / WhisperMel::hopLength);
    std::mt19937_64 random(options.seed);
    std::vector<int> previous = options.promptTokens;
    const size_t promptSize = previous.size();
    for (int seek = 0; seek < contentFrames; seek += WhisperMel::windowFrames) {
        const int frames = std::min(WhisperMel::windowFrames, contentFrames - seek);
        // Drops a short tail but never the first window: with a clip time of 1.0, a last window of
        // 80 frames (0.8 s) ends the loop.
        if (seek > 0 && frames * 0.01 < options.windowClipTime)
            break;
        // One audio position covers two mel frames, rounded up so that an odd last frame keeps its
        // position: 301 frames give 151.
        const int positions = options.shortenAudioContext
            ? std::clamp((frames + 1) / 2, 1, h.nAudioCtx)
            : h.nAudioCtx;

        phase = std::chrono::steady_clock::now();
        const long faults = minorFaults();
        const std::vector<float> encoded
            = encoder->encode(mel.values.data() + size_t(seek) * mel.mels, positions);
        result.timings.encoderFaults += minorFaults() - faults;
        const auto keys = std::chrono::steady_clock::now();
        decoder->setAudio(encoded.data(), positions);
        result.timings.crossKeys += secondsSince(keys);
        // The phase began before the encoder ran, so this figure includes the time also counted in
        // crossKeys.
        result.timings.encoding += secondsSince(phase);

        phase = std::chrono::steady_clock::now();
        // Detection runs on the decoder, so it has to follow setAudio. Only the first window
        // decides; later windows reuse its token.
        if (seek == 0 && tokens.specialTokens().multilingual && !options.language) {
            languageToken = options.detectLanguage
                ? WhisperDecoding::detectLanguage(*decoder, tokens)
                : *tokens.languageToken("en");
        }
        const WhisperWindowResult window = WhisperDecoding::decodeWindow(
            *decoder, tokens, options, previous, languageToken, h.nTextCtx, random);
        result.timings.decodingLoop += secondsSince(phase);
        result.timings.fallbacks += window.fallbacks;
        result.timings.windows += 1;
        result.timings.decodedTokens += int(window.tokens.size());

        if (!window.silent)
            result.segments.push_back(segmentOf(window, tokens, seek, frames));
        // Later windows follow on from the text so far, unless it came from a hot fallback.
        if (window.temperature > 0.5f)
            previous.resize(promptSize);
        else
            previous.insert(previous.end(), window.tokens.begin(), window.tokens.end());
    }

    // Segments are joined without a separator, so the spacing between them comes from the decoded
    // text itself; only the outer ends are trimmed.
    for (const WhisperSegment &segment : result.segments)
        result.text += segment.text;
    result.text = trimmed(result.text);
    // Without a token, as with an English-only model, the result is reported as English.
    result.language = languageToken ? tokens.languageCode(*languageToken) : std::string("en");
    result.timings.fullPipeline = secondsSince(started);
    return {std::move(result)};
}

} // namespace Whisper
