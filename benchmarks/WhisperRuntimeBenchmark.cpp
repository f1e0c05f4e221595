// Whisper runtime figures on random models with the shapes of the published base and small
// models (f16 files like the hub's): load time, encoder time per 30-second window, decoder time
// per token, real-time factor for 5 s and 30 s of audio (and for 5 s with the shortened audio
// context), and memory, at 1, 2, 4 and 8 threads. Also prints the f32 memory of every published
// size. Usage: WhisperRuntimeBenchmark [base|small|... ...] or --write-model SIZE PATH
#include "BenchmarkTiming.h"
#include "WhisperContext.h"
#include "WhisperDecoder.h"
#include "WhisperEncoder.h"
#include "WhisperMel.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Whisper;

namespace {

struct Shape
{
    const char *name;
    int width, heads, encoderLayers, decoderLayers, nVocab, mels;
};

// Published shapes of the model family.
const Shape publishedShapes[] = {
    {"tiny", 384, 6, 4, 4, 51865, 80},          {"base", 512, 8, 6, 6, 51865, 80},
    {"small", 768, 12, 12, 12, 51865, 80},      {"medium", 1024, 16, 24, 24, 51865, 80},
    {"large-v3", 1280, 20, 32, 32, 51866, 128}, {"large-v3-turbo", 1280, 20, 32, 4, 51866, 128},
};

size_t parameterCount(const Shape &s)
{
    const size_t d = size_t(s.width);
    const size_t encoder = d * s.mels * 3 + d + d * d * 3 + d + 1500 * d
        + size_t(s.encoderLayers) * (12 * d * d + 12 * d) + 2 * d;
    const size_t decoder
        = size_t(s.nVocab) * d + 448 * d + size_t(s.decoderLayers) * (16 * d * d + 17 * d) + 2 * d;
    return encoder + decoder;
}

uint16_t floatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0)
        return uint16_t(sign);
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00);
    return uint16_t(sign | (uint32_t(exponent) << 10) | ((bits >> 13) & 0x3ff));
}

class RandomWriter
{
public:
    explicit RandomWriter(const std::string &path) : out(path, std::ios::binary) { }

    void raw(const void *data, size_t size)
    {
        out.write(static_cast<const char *>(data), std::streamsize(size));
    }
    void i32(int32_t value) { raw(&value, 4); }

    float uniform()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return float(double(state >> 11) / double(1ull << 53) * 2.0 - 1.0);
    }

    // A tensor with extents innermost first; f16 random values of the given spread, or f32
    // constants for vectors.
    void tensor(const std::string &name, std::vector<int32_t> extents, float spread,
                float constant = 0.0f)
    {
        const size_t count = std::accumulate(extents.begin(), extents.end(), size_t(1),
                                             [](size_t a, int32_t b) { return a * size_t(b); });
        const bool half = extents.size() > 1;
        i32(int32_t(extents.size()));
        i32(int32_t(name.size()));
        i32(half ? 1 : 0);
        for (int32_t extent : extents)
            i32(extent);
        raw(name.data(), name.size());
        if (half) {
            std::vector<uint16_t> values(count);
            for (uint16_t &value : values)
                value = floatToHalf(uniform() * spread);
            raw(values.data(), values.size() * 2);
        } else {
            std::vector<float> values(count, constant);
            raw(values.data(), values.size() * 4);
        }
    }

private:
    std::ofstream out;
    uint64_t state = 0x9e3779b97f4a7c15ull;
};

void writeModel(const std::string &path, const Shape &s)
{
    RandomWriter w(path);
    const int d = s.width;
    w.i32(0x67676d6c);
    for (int value :
         {s.nVocab, 1500, d, s.heads, s.encoderLayers, 448, d, s.heads, s.decoderLayers, s.mels, 1})
        w.i32(value);
    w.i32(s.mels);
    w.i32(201);
    std::vector<float> filters(size_t(s.mels) * 201);
    for (size_t i = 0; i < filters.size(); ++i)
        filters[i] = (i % 201) / 3 == i / 201 ? 0.02f : 0.0f;
    w.raw(filters.data(), filters.size() * 4);
    const int tokens = s.nVocab >= 51865 ? 50257 : 50256;
    w.i32(tokens);
    for (int i = 0; i < tokens; ++i) {
        std::string text = i < 256 ? std::string(1, char(i)) : "t" + std::to_string(i);
        w.i32(int32_t(text.size()));
        w.raw(text.data(), text.size());
    }
    auto spread = [](int fanIn) { return float(std::sqrt(3.0 / fanIn)); };
    auto linear = [&](const std::string &name, int in, int out, bool bias = true) {
        w.tensor(name + ".weight", {in, out}, spread(in));
        if (bias)
            w.tensor(name + ".bias", {out}, 0, 0.0f);
    };
    auto norm = [&](const std::string &name) {
        w.tensor(name + ".weight", {d}, 0, 1.0f);
        w.tensor(name + ".bias", {d}, 0, 0.0f);
    };
    auto attention = [&](const std::string &name) {
        linear(name + ".query", d, d);
        linear(name + ".key", d, d, false);
        linear(name + ".value", d, d);
        linear(name + ".out", d, d);
    };
    w.tensor("encoder.conv1.weight", {3, s.mels, d}, spread(3 * s.mels));
    w.tensor("encoder.conv1.bias", {1, d}, 0.01f);
    w.tensor("encoder.conv2.weight", {3, d, d}, spread(3 * d));
    w.tensor("encoder.conv2.bias", {1, d}, 0.01f);
    w.tensor("encoder.positional_embedding", {d, 1500}, 0.5f);
    for (int i = 0; i < s.encoderLayers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        norm(p + ".attn_ln");
        attention(p + ".attn");
        norm(p + ".mlp_ln");
        linear(p + ".mlp.0", d, 4 * d);
        linear(p + ".mlp.2", 4 * d, d);
    }
    norm("encoder.ln_post");
    w.tensor("decoder.token_embedding.weight", {d, s.nVocab}, 1.0f);
    w.tensor("decoder.positional_embedding", {d, 448}, 0.5f);
    for (int i = 0; i < s.decoderLayers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        norm(p + ".attn_ln");
        attention(p + ".attn");
        norm(p + ".cross_attn_ln");
        attention(p + ".cross_attn");
        norm(p + ".mlp_ln");
        linear(p + ".mlp.0", d, 4 * d);
        linear(p + ".mlp.2", 4 * d, d);
    }
    norm("decoder.ln");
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

// Best of a few runs: the machine may be shared, the minimum is the least disturbed figure.
template<typename F> double bestOf(int runs, F &&body)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = secondsNow();
        body();
        best = std::min(best, secondsNow() - start);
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
    const double writeStart = secondsNow();
    writeModel(path, shape);
    std::printf("\n== %s: %d wide, %d+%d layers, %.1f M parameters, f16 file of %.0f MB "
                "(written in %.1f s)\n",
                shape.name, shape.width, shape.encoderLayers, shape.decoderLayers,
                double(parameterCount(shape)) / 1e6, double(std::filesystem::file_size(path)) / 1e6,
                secondsNow() - writeStart);
    std::printf("%7s %8s %11s %11s %9s %9s %14s %9s\n", "threads", "load s", "encoder s",
                "decoder ms", "RTF 5 s", "RTF 30 s", "RTF 5 s short", "RSS MB");
    const auto audio5 = speechLikeAudio(5.0);
    const auto audio30 = speechLikeAudio(30.0);
    for (int threads : {1, 2, 4, 8}) {
        const double before = residentMegabytes();
        double loadSeconds;
        std::unique_ptr<WhisperContext> context;
        {
            const double start = secondsNow();
            context = std::make_unique<WhisperContext>(path, threads);
            loadSeconds = secondsNow() - start;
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

} // namespace

int main(int argc, char **argv)
{
    WhisperOps::useSingleThreadedBlas();
    // --write-model SIZE PATH: only write a random model file (for profiling).
    if (argc == 4 && std::string(argv[1]) == "--write-model") {
        for (const Shape &s : publishedShapes)
            if (argv[2] == std::string(s.name)) {
                writeModel(argv[3], s);
                return 0;
            }
        return 1;
    }
    std::vector<std::string> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.emplace_back(argv[i]);
    if (sizes.empty())
        sizes = {"base", "small"};

    std::printf("Memory of the published sizes with f32 weights in memory (weights + key/value "
                "caches for a full window and the text context):\n");
    for (const Shape &s : publishedShapes) {
        const double weights = double(parameterCount(s)) * 4 / 1e6;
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
