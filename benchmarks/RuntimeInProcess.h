#pragma once

// The recogniser's runtime in this process, pinned to the processors the application runs on,
// for its figures beside the application's: the same clip back to back, with the application's
// decoding settings.

#include "LatencyFigures.h"

#include "Speech/MathVocabulary.h"
#include "Speech/WhisperTranscriber.h"

#include "WhisperContext.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <vector>

namespace LatencyFigures {

inline std::vector<float> floatsOf(const std::vector<int16_t> &clip)
{
    std::vector<float> samples(clip.size());
    std::transform(clip.begin(), clip.end(), samples.begin(),
                   [](int16_t sample) { return float(sample) / 32768.0f; });
    return samples;
}

// The first `count` processors this thread may use, or none when it may use fewer.
inline std::optional<cpu_set_t> firstProcessors(int count)
{
    cpu_set_t allowed, first;
    CPU_ZERO(&first);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < count)
        return std::nullopt;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &first);
            ++taken;
        }
    return first;
}

// The runtime in this process on the application's processors, for the encoder back to back in
// the same minute as the application's own: the clip twice in a row, the second one timed.
class PairedRuntime
{
public:
    PairedRuntime(const QString &model, int threads) : processors(firstProcessors(threads))
    {
        if (!processors)
            return;
        const Pinned pinned(*processors);
        context = std::make_unique<Whisper::WhisperContext>(QFile::encodeName(model).toStdString(),
                                                            threads);
    }

    // The encoder's ms of the second of two transcriptions of `clip`, or none.
    std::optional<double> encoderBackToBack(const std::vector<float> &samples)
    {
        if (!context)
            return std::nullopt;
        const Pinned pinned(*processors);
        const Whisper::WhisperDecodingOptions options = WhisperTranscriber::transcriptionOptions(
            QStringLiteral("en"), 2, MathVocabulary::prompt({}), &context->tokenizer());
        context->transcribe(samples, options);
        const Whisper::WhisperTimings t = context->transcribe(samples, options).at(0).timings;
        return (t.encoding - t.crossKeys) * 1000;
    }

private:
    // The calling thread on `set` while alive (the runtime's threads take it when they start).
    struct Pinned
    {
        explicit Pinned(const cpu_set_t &set)
        {
            saved = ::sched_getaffinity(0, sizeof original, &original) == 0;
            ::sched_setaffinity(0, sizeof set, &set);
        }
        ~Pinned()
        {
            if (saved)
                ::sched_setaffinity(0, sizeof original, &original);
        }
        cpu_set_t original;
        bool saved = false;
    };

    std::optional<cpu_set_t> processors;
    std::unique_ptr<Whisper::WhisperContext> context;
};

// The clip through the runtime in this process, on `threads` processors, with the
// application's decoding settings: medians of three after one unmeasured run; gives the median
// encoder (without the keys and values), back to back.
inline double runtimeAlone(const QString &model, int threads, const Case &kind,
                           const std::vector<int16_t> &clip)
{
    const std::optional<cpu_set_t> first = firstProcessors(threads);
    cpu_set_t original;
    if (!first || ::sched_getaffinity(0, sizeof original, &original) != 0)
        return 0;
    ::sched_setaffinity(0, sizeof *first, &*first); // the pool's workers inherit it
    double encoderMs = 0;
    {
        Whisper::WhisperContext context(QFile::encodeName(model).toStdString(), threads);
        const Whisper::WhisperDecodingOptions options = WhisperTranscriber::transcriptionOptions(
            QStringLiteral("en"), 2, MathVocabulary::prompt({}), &context.tokenizer());
        const std::vector<float> samples = floatsOf(clip);
        context.transcribe(samples, options);
        std::vector<double> encoder, keys, decoding, total;
        Whisper::WhisperTimings last;
        std::string text;
        for (int i = 0; i < 3; ++i) {
            const Whisper::WhisperResult result = context.transcribe(samples, options).at(0);
            last = result.timings;
            text = result.text;
            encoder.push_back((last.encoding - last.crossKeys) * 1000);
            keys.push_back(last.crossKeys * 1000);
            decoding.push_back(last.decodingLoop * 1000);
            total.push_back(last.fullPipeline * 1000);
        }
        encoderMs = percentile(encoder, 0.5);
        std::printf("%d threads, %s, the runtime alone on the clip (%.2f s), back to back: "
                    "encoder %.0f ms, keys and values %.0f ms, decoding %.0f ms, whole %.0f ms; "
                    "%d decoded tokens and the end of text, %d fallbacks; \"%s\"\n",
                    threads, kind.name, double(samples.size()) / 16000, encoderMs,
                    percentile(keys, 0.5), percentile(decoding, 0.5), percentile(total, 0.5),
                    last.decodedTokens, last.fallbacks, text.c_str());
    }
    ::sched_setaffinity(0, sizeof original, &original);
    return encoderMs;
}

} // namespace LatencyFigures
