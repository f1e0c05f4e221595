// Whisper runtime figures on random models with the shapes of the published base and small
// models (f16 files like the hub's): load time, encoder time per 30-second window, decoder time
// per token, real-time factor for 5 s and 30 s of audio (and for 5 s with the shortened audio
// context), and memory, at 1, 2, 4 and 8 threads.
// Usage: WhisperRuntimeBenchmark [base|small|... ...]
//        WhisperRuntimeBenchmark --write-model SIZE PATH [f16|q8_0|q5_0|q5_1|q4_0]
//            [--says SENTENCE [--prompt TEXT]]   (a model that decodes SENTENCE, then the end
//            of text, whatever it hears, after the application's start of a window with the
//            vocabulary prompt TEXT)
//        WhisperRuntimeBenchmark --model PATH [THREADS ...]   (per-token time, whole
//        transcription of a 30 s clip, first and later windows, peak memory, for any model file)
#include "RandomWhisperModel.h"
#include "WhisperContext.h"
#include "WhisperDecoder.h"
#include "WhisperEncoder.h"
#include "WhisperMel.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"
#include "WhisperTokenizer.h"

#include "Speech/WhisperTranscriber.h"
#include "WhisperGemm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Whisper;
using namespace RandomWhisperModel;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resident memory of this process in MB (VmRSS).
double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::vector<float> speechLikeAudio(double seconds)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        samples[i]
            = float(0.2 * std::sin(2 * M_PI * 180 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t))
                    + 0.05 * std::sin(2 * M_PI * 1200 * t));
    }
    return samples;
}

// Best of a few runs: the machine may be shared, the minimum is the least disturbed figure.
template<typename F> double bestOf(int runs, F &&body)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = now();
        body();
        best = std::min(best, now() - start);
    }
    return best;
}

double transcribeSeconds(WhisperContext &context, const std::vector<float> &audio, int tokens,
                         bool shorten)
{
    WhisperDecodingOptions options;
    options.sampleLength = tokens;
    options.temperatureFallbackCount = 0;
    options.shortenAudioContext = shorten;
    return bestOf(2, [&] { context.transcribe(audio, options); });
}

void benchmark(const Shape &shape, const std::filesystem::path &folder)
{
    const std::string path = (folder / (std::string(shape.name) + ".bin")).string();
    const double writeStart = now();
    writeModel(path, shape);
    std::printf("\n== %s: %d wide, %d+%d layers, %.1f M parameters, f16 file of %.0f MB "
                "(written in %.1f s)\n",
                shape.name, shape.width, shape.encoderLayers, shape.decoderLayers,
                double(parameterCount(shape)) / 1e6, double(std::filesystem::file_size(path)) / 1e6,
                now() - writeStart);
    std::printf("%7s %8s %11s %11s %9s %9s %14s %9s\n", "threads", "load s", "encoder s",
                "decoder ms", "RTF 5 s", "RTF 30 s", "RTF 5 s short", "RSS MB");
    const auto audio5 = speechLikeAudio(5.0);
    const auto audio30 = speechLikeAudio(30.0);
    for (int threads : {1, 2, 4, 8}) {
        const double before = residentMegabytes();
        double loadSeconds;
        std::unique_ptr<WhisperContext> context;
        {
            const double start = now();
            context = std::make_unique<WhisperContext>(path, threads);
            loadSeconds = now() - start;
        }
        // Encoder and decoder measured on their own, with the context's own thread pool through
        // a transcription of one token for warm-up, then directly.
        WhisperThreads pool(threads);
        WhisperEncoder encoder(context->model(), pool);
        WhisperDecoder decoder(context->model(), pool);
        const WhisperLogMel mel = WhisperMel::compute(audio30, context->model(), pool);
        std::vector<float> encoded;
        const double encoderSeconds
            = bestOf(2, [&] { encoded = encoder.encode(mel.values.data(), 1500); });
        decoder.setAudio(encoded.data(), 1500);
        constexpr int steps = 48;
        const double decoderSeconds = bestOf(2, [&] {
            decoder.reset();
            const int start[] = {50258, 50259, 50360, 50364};
            const size_t last[] = {3};
            decoder.feed(start, last);
            for (int i = 0; i < steps; ++i) {
                const int token[] = {1000 + i};
                const size_t row[] = {0};
                decoder.feed(token, row);
            }
        });
        // About three tokens per second of speech.
        const double rtf5 = transcribeSeconds(*context, audio5, 15, false) / 5.0;
        const double rtf30 = transcribeSeconds(*context, audio30, 90, false) / 30.0;
        const double rtf5Short = transcribeSeconds(*context, audio5, 15, true) / 5.0;
        const double resident = residentMegabytes() - before;
        std::printf("%7d %8.2f %11.3f %11.2f %9.3f %9.3f %14.3f %9.0f\n", threads, loadSeconds,
                    encoderSeconds, decoderSeconds / steps * 1000.0, rtf5, rtf30, rtf5Short,
                    resident);
        std::fflush(stdout);
    }
    std::filesystem::remove(path);
}

// Peak resident memory of this process in MB (VmHWM).
double peakMegabytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// CPU seconds of every thread of this process: on a shared machine a fairer figure than the
// wall clock, though it also counts the workers' brief spinning between parallel calls.
double cpuSeconds()
{
    timespec time {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

struct Spent
{
    double wall = 0;
    double cpu = 0;
};

// Decoding time per token: a four-token prefill, then 48 tokens one by one.
Spent perToken(WhisperDecoder &decoder)
{
    constexpr int steps = 48;
    decoder.reset();
    const int start[] = {50258, 50259, 50360, 50364};
    const size_t last[] = {3};
    decoder.feed(start, last);
    const double begin = now();
    const double cpuBegin = cpuSeconds();
    for (int i = 0; i < steps; ++i) {
        const int token[] = {1000 + i};
        const size_t row[] = {0};
        decoder.feed(token, row);
    }
    return {(now() - begin) / steps, (cpuSeconds() - cpuBegin) / steps};
}

size_t matrixBytes(const WhisperMatrix &matrix)
{
    return size_t(matrix.rows) * matrix.rowBytes;
}

// What one decoding step reads from memory: every decoder weight except the cross-attention key
// and value projections (used once per window), the token embedding (the output projection) and
// the cross-attention keys and values of a full window, held as f32.
size_t bytesPerToken(const WhisperModel &model)
{
    size_t bytes = matrixBytes(model.tokenEmbedding);
    for (const WhisperDecoderBlock &b : model.decoderBlocks) {
        for (const WhisperLinear *layer :
             {&b.attn.query, &b.attn.key, &b.attn.value, &b.attn.out, &b.crossAttn.query,
              &b.crossAttn.out, &b.mlpUp, &b.mlpDown})
            bytes += matrixBytes(layer->weight);
        bytes += size_t(2) * size_t(model.hparams.nAudioCtx) * model.hparams.nTextState
            * sizeof(float);
    }
    return bytes;
}

// Eight independent sums, so that loads, not the xors, set the pace; vectorised where the
// machine has AVX2 (the baseline's 16-byte loads cannot keep up with memory on one thread).
template<typename Word>
__attribute__((always_inline)) inline Word xorRange(const Word *begin, const Word *end)
{
    Word sum[8] = {};
    for (; begin + 8 <= end; begin += 8) {
        // Eight kilobytes ahead into the second-level cache: the fastest of the distances tried.
        __builtin_prefetch(begin + 1024, 0, 2);
        for (int j = 0; j < 8; ++j)
            sum[j] ^= begin[j];
    }
    for (; begin < end; ++begin)
        sum[0] ^= *begin;
    Word all = 0;
    for (const Word word : sum)
        all ^= word;
    return all;
}

__attribute__((target("avx2"))) uint64_t xorRangeWide(const uint64_t *begin, const uint64_t *end)
{
    return xorRange(begin, end);
}

// The machine's floor for a decoding step: the best time for these threads to read that many
// bytes once, straight through, from a buffer too large to stay in the cache between rounds.
double streamingFloor(WhisperThreads &pool, size_t bytes)
{
    // On huge pages where offered, as the weights are.
    std::vector<uint64_t, UninitializedAllocator<uint64_t>> buffer(bytes / sizeof(uint64_t));
    std::iota(buffer.begin(), buffer.end(), uint64_t(1));
    std::atomic<uint64_t> sum = 0; // kept, so that the reads are not optimised away
    const bool wide = __builtin_cpu_supports("avx2");
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const double begin = now();
        pool.forRanges(buffer.size(), 1 << 16, [&](size_t b, size_t e) {
            const uint64_t *first = buffer.data() + b;
            sum ^= wide ? xorRangeWide(first, buffer.data() + e)
                        : xorRange(first, buffer.data() + e);
        });
        best = std::min(best, now() - begin);
    }
    return best + double(sum.load() == 42) * 1e-12;
}

// One process per thread count, so that its peak memory is its own.
void measureFile(const std::string &path, int threads, int runs)
{
    const double loadStart = now();
    auto context = std::make_unique<WhisperContext>(path, threads);
    const double loadSeconds = now() - loadStart;
    const double loadPeak = peakMegabytes();
    const auto audio = speechLikeAudio(30.0);
    WhisperDecodingOptions options;
    options.sampleLength = 90;
    options.temperatureFallbackCount = 0;
    double cpuBegin = cpuSeconds();
    const WhisperTimings first = context->transcribe(audio, options).at(0).timings;
    const double firstCpu = cpuSeconds() - cpuBegin;
    std::vector<double> encoding, whole, wholeCpu;
    int tokens = 0;
    for (int i = 0; i < runs; ++i) {
        cpuBegin = cpuSeconds();
        const WhisperTimings t = context->transcribe(audio, options).at(0).timings;
        wholeCpu.push_back(cpuSeconds() - cpuBegin);
        encoding.push_back(t.encoding);
        whole.push_back(t.fullPipeline);
        tokens = t.decodedTokens;
    }
    const double peak = peakMegabytes();
    // Per-token time on the context's model, with a pool and decoder of the same size.
    WhisperThreads pool(threads);
    WhisperDecoder decoder(context->model(), pool);
    std::vector<float> encoded(size_t(1500) * context->model().hparams.nTextState, 0.1f);
    decoder.setAudio(encoded.data(), 1500);
    perToken(decoder);
    std::vector<double> tokenWall, tokenCpu;
    for (int i = 0; i < runs; ++i) {
        const Spent spent = perToken(decoder);
        tokenWall.push_back(spent.wall);
        tokenCpu.push_back(spent.cpu);
    }
    const size_t tokenBytes = bytesPerToken(context->model());
    const double floor = streamingFloor(pool, tokenBytes);
    std::printf("%7d %7.2f %8.0f %8.0f %8.2f %8.2f %7.0f %8.2f %8.0f %8.0f %8.0f %6d %7.0f %7.0f "
                "%7.0f\n",
                threads, loadSeconds, first.encoding * 1000, median(encoding) * 1000,
                median(tokenWall) * 1000, median(tokenCpu) * 1000, double(tokenBytes) / 1e6,
                floor * 1000, median(whole) * 1000, firstCpu * 1000, median(wholeCpu) * 1000,
                tokens, double(context->model().weightBytes()) / 1e6, loadPeak, peak);
    std::fflush(stdout);
}

int benchmarkFile(const std::string &path, std::vector<int> threadCounts)
{
    if (threadCounts.empty())
        threadCounts = {1, 4, 8};
    constexpr int runs = 5;
    std::printf(
        "%s: %.0f MB file. Medians of %d runs after one unmeasured run; the whole "
        "transcription is a 30 s clip of up to 90 tokens (greedy, no fallbacks); the first "
        "window's encoding is that of the first transcription after loading; load = "
        "VmHWM after loading, peak = VmHWM of a process that loads the model and "
        "transcribes; cpu = CPU ms of all threads (1st cpu: the first whole transcription); "
        "tok MB = bytes a decoding step reads; floor = the best time for these threads to "
        "read that many bytes once from memory.\n",
        path.c_str(), double(std::filesystem::file_size(path)) / 1e6, runs);
    std::printf("%7s %7s %8s %8s %8s %8s %7s %8s %8s %8s %8s %6s %7s %7s %7s\n", "threads",
                "load s", "1st enc", "enc ms", "token ms", "tok cpu", "tok MB", "floor", "30 s ms",
                "1st cpu", "30s cpu", "tokens", "weights", "load MB", "peak MB");
    std::fflush(stdout);
    for (int threads : threadCounts) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                measureFile(path, threads, runs);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "%s\n", error.what());
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Whisper::WhisperGemm::boundSpinning(argv);
    WhisperOps::useSingleThreadedBlas();
    // --write-model SIZE PATH [TYPE] [--says SENTENCE [--prompt TEXT]]: only write a random
    // model file; with --says, a speaking one.
    if (argc >= 4 && std::string(argv[1]) == "--write-model") {
        std::vector<std::string> rest(argv + 4, argv + argc);
        std::optional<Speech> speech;
        if (const auto says = std::find(rest.begin(), rest.end(), "--says"); says != rest.end()) {
            const std::vector<std::string> options(says, rest.end());
            rest.erase(says, rest.end());
            if (options.size() != 2 && (options.size() != 4 || options[2] != "--prompt"))
                return 1;
            speech = Speech {options[1],
                             options.size() == 4 ? std::optional(options[3]) : std::nullopt};
        }
        Stored type = Stored::f16;
        if (rest.size() > 1)
            return 1;
        if (rest.size() == 1) {
            const std::pair<const char *, Stored> names[] = {{"f16", Stored::f16},
                                                             {"q8_0", Stored::q8_0},
                                                             {"q5_0", Stored::q5_0},
                                                             {"q5_1", Stored::q5_1},
                                                             {"q4_0", Stored::q4_0}};
            const auto found = std::find_if(std::begin(names), std::end(names), [&](const auto &n) {
                return rest[0] == std::string(n.first);
            });
            if (found == std::end(names))
                return 1;
            type = found->second;
        }
        for (const Shape &s : publishedShapes)
            if (argv[2] == std::string(s.name)) {
                try {
                    writeModel(argv[3], s, type, speech);
                } catch (const std::exception &error) {
                    std::filesystem::remove(argv[3]); // begun before the sentence was refused
                    std::fprintf(stderr, "%s\n", error.what());
                    return 1;
                }
                return 0;
            }
        return 1;
    }
    // --model PATH [THREADS ...]: figures for one model file.
    if (argc >= 3 && std::string(argv[1]) == "--model") {
        std::vector<int> threadCounts;
        for (int i = 3; i < argc; ++i)
            threadCounts.push_back(std::max(1, std::atoi(argv[i])));
        return benchmarkFile(argv[2], threadCounts);
    }
    std::vector<std::string> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.emplace_back(argv[i]);
    if (sizes.empty())
        sizes = {"base", "small"};

    std::printf("Memory of the published sizes with f16 files, held in that form (weights + "
                "key/value caches for a full window and the text context):\n");
    for (const Shape &s : publishedShapes) {
        const double weights = double(parameterCount(s)) * 2 / 1e6;
        const double caches = double(s.decoderLayers) * 2 * (1500 + 448) * s.width * 4 / 1e6;
        std::printf("  %-15s %7.1f M parameters  %7.0f MB weights  %5.0f MB caches\n", s.name,
                    double(parameterCount(s)) / 1e6, weights, caches);
    }

    const std::filesystem::path folder = std::filesystem::temp_directory_path()
        / ("whisper-benchmark-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::printf("\nRTF = processing seconds / audio seconds (5 s: 15 tokens, 30 s: 90 tokens); "
                "\"short\" = shortened audio context; RSS = resident growth while the context "
                "lives; times are the best of two runs.\n");
    for (const Shape &s : publishedShapes)
        if (std::find(sizes.begin(), sizes.end(), s.name) != sizes.end())
            benchmark(s, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
