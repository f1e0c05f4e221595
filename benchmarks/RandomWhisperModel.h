#pragma once

// Whisper model files of random weights with the published shapes, in f16 or a quantised type,
// written as the format lays them out; a speaking model also decodes a given sentence. For the
// runtime's benchmarks and, through `--write-model`, the tests and the latency benchmark.

#include "Speech/WhisperTranscriber.h"
#include "WhisperDecoding.h"
#include "WhisperTokenizer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace RandomWhisperModel {

using namespace Whisper;

struct Shape
{
    const char *name;
    int width, heads, encoderLayers, decoderLayers, nVocab, mels;
};

// Published shapes of the model family.
inline const Shape publishedShapes[] = {
    {"tiny", 384, 6, 4, 4, 51865, 80},          {"base", 512, 8, 6, 6, 51865, 80},
    {"small", 768, 12, 12, 12, 51865, 80},      {"medium", 1024, 16, 24, 24, 51865, 80},
    {"large-v3", 1280, 20, 32, 32, 51866, 128}, {"large-v3-turbo", 1280, 20, 32, 4, 51866, 128},
};

inline size_t parameterCount(const Shape &s)
{
    const size_t d = size_t(s.width);
    const size_t encoder = d * s.mels * 3 + d + d * d * 3 + d + 1500 * d
        + size_t(s.encoderLayers) * (12 * d * d + 12 * d) + 2 * d;
    const size_t decoder
        = size_t(s.nVocab) * d + 448 * d + size_t(s.decoderLayers) * (16 * d * d + 17 * d) + 2 * d;
    return encoder + decoder;
}

inline uint16_t floatToHalf(float value)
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

// Tensor types of the format, as written for matrices.
enum class Stored : int32_t { f16 = 1, q4_0 = 2, q5_0 = 6, q5_1 = 7, q8_0 = 8 };

// Packs 32 values into one block of a quantised type, as the format defines it.
inline void quantiseBlock(Stored type, const float *x, std::string &out)
{
    auto half = [&](float value) {
        const uint16_t bits = floatToHalf(value);
        out.append(reinterpret_cast<const char *>(&bits), 2);
    };
    float low = x[0], high = x[0], amax = 0;
    for (int i = 0; i < 32; ++i) {
        low = std::min(low, x[i]);
        high = std::max(high, x[i]);
        amax = std::max(amax, std::abs(x[i]));
    }
    auto round = [](float v, int lo, int hi) { return std::clamp(int(std::lround(v)), lo, hi); };
    int q[32];
    if (type == Stored::q8_0) {
        const float d = amax > 0 ? amax / 127 : 1.0f;
        half(d);
        for (int i = 0; i < 32; ++i)
            out.push_back(char(int8_t(round(x[i] / d, -127, 127))));
        return;
    }
    if (type == Stored::q5_1) {
        const float d = high > low ? (high - low) / 31 : 1.0f;
        half(d);
        half(low);
        for (int i = 0; i < 32; ++i)
            q[i] = round((x[i] - low) / d, 0, 31);
    } else {
        const int top = type == Stored::q5_0 ? 15 : 7;
        const int offset = top + 1;
        const float d = amax > 0 ? amax / float(top) : 1.0f;
        half(d);
        for (int i = 0; i < 32; ++i)
            q[i] = round(x[i] / d, -offset, offset - 1) + offset;
    }
    if (type != Stored::q4_0) {
        uint32_t bits = 0;
        for (int i = 0; i < 32; ++i)
            bits |= uint32_t((q[i] >> 4) & 1) << i;
        out.append(reinterpret_cast<const char *>(&bits), 4);
    }
    for (int i = 0; i < 16; ++i)
        out.push_back(char((q[i] & 0x0f) | ((q[i + 16] & 0x0f) << 4)));
}

class RandomWriter
{
public:
    RandomWriter(const std::string &path, Stored type) : out(path, std::ios::binary), type(type) { }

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

    // Changes a tensor's values (rows innermost first) before they are stored.
    using Adjust = std::function<void(std::vector<float> &)>;

    // A tensor with extents innermost first; random values of the given spread in the writer's
    // type (f16 where rows are not whole blocks, as converters do), or f32 constants for vectors.
    void tensor(const std::string &name, std::vector<int32_t> extents, float spread,
                float constant = 0.0f, const Adjust &adjust = {})
    {
        const size_t count = std::accumulate(extents.begin(), extents.end(), size_t(1),
                                             [](size_t a, int32_t b) { return a * size_t(b); });
        // As the published files have them: vectors, the convolutions' biases and the
        // positional embeddings in f32, the other matrices in the file's type.
        const bool convolutionBias
            = name.find(".conv") != std::string::npos && name.ends_with(".bias");
        const bool half = extents.size() > 1 && !convolutionBias
            && name.find("positional") == std::string::npos;
        const bool random = extents.size() > 1;
        const bool blocks = half && type != Stored::f16 && extents[0] % 32 == 0
            && name.find("positional") == std::string::npos;
        i32(int32_t(extents.size()));
        i32(int32_t(name.size()));
        i32(blocks ? int32_t(type) : half ? 1 : 0);
        for (int32_t extent : extents)
            i32(extent);
        raw(name.data(), name.size());
        std::vector<float> values(count, constant);
        if (random)
            for (float &value : values)
                value = uniform() * spread;
        if (adjust)
            adjust(values);
        if (blocks) {
            std::string packed;
            for (size_t b = 0; b < count / 32; ++b)
                quantiseBlock(type, values.data() + b * 32, packed);
            raw(packed.data(), packed.size());
        } else if (half) {
            std::vector<uint16_t> halves(count);
            std::transform(values.begin(), values.end(), halves.begin(), floatToHalf);
            raw(halves.data(), halves.size() * 2);
        } else {
            raw(values.data(), values.size() * 4);
        }
    }

private:
    std::ofstream out;
    Stored type;
    uint64_t state = 0x9e3779b97f4a7c15ull;
};

// A speaking model decodes `sentence` and then the end of text, whatever it hears, in windows
// that start as the application's do with the vocabulary prompt `prompt` (English). Each word of
// the sentence becomes a token of its own; the decoder's positional row of the last start token,
// and of each word after it, is a large multiple of the embedding of the token that comes next,
// which outweighs everything else in the residual stream; the final layer norm is scaled up so
// that the next token's logit stands far above the rest. All other weights stay random.
struct Speech
{
    std::string sentence;
    std::optional<std::string> prompt;
};

inline constexpr int textContext = 448;
// The positional rows that name the next token are this multiple of its embedding, so that the
// token just fed (one embedding long) and the random layers weigh far less: at one and a half
// times, the fed token won a step of a base-sized model; at twice, the margin was thin.
inline constexpr float speakingMultiple = 8.0f;
inline constexpr float speakingNormWeight = 4.0f;
inline constexpr size_t mostSpokenWords = 200;

struct SpeakingRows
{
    size_t first = 0; // the positional row of the last start token
    std::vector<int> tokens; // the words' tokens, then the end of text
};

// Gives the sentence's words tokens of their own (after the 256 bytes) and finds where they are
// decoded. Throws std::invalid_argument for an empty or too long sentence.
inline SpeakingRows speakingRows(const Speech &speech, std::vector<std::string> &vocabulary,
                                 int nVocab)
{
    std::vector<std::string> words;
    std::istringstream in(speech.sentence);
    for (std::string word; in >> word;)
        words.push_back(" " + word);
    if (words.empty() || words.size() > mostSpokenWords)
        throw std::invalid_argument("a spoken sentence needs 1 to 200 words");
    SpeakingRows rows;
    std::map<std::string, int> ids;
    for (const std::string &word : words) {
        const auto [found, added] = ids.emplace(word, 256 + int(ids.size()));
        if (added)
            vocabulary.at(size_t(found->second)) = word;
        rows.tokens.push_back(found->second);
    }
    const WhisperTokenizer tokenizer(vocabulary, nVocab);
    rows.tokens.push_back(tokenizer.specialTokens().endOfText);
    const std::optional<QString> prompt
        = speech.prompt ? std::optional(QString::fromStdString(*speech.prompt)) : std::nullopt;
    const WhisperDecodingOptions options
        = WhisperTranscriber::transcriptionOptions(QStringLiteral("en"), 0, prompt, &tokenizer);
    size_t sotIndex = 0;
    const std::vector<int> start
        = WhisperDecoding::initialTokens(tokenizer, options, options.promptTokens,
                                         tokenizer.languageToken("en"), textContext, sotIndex);
    rows.first = start.size() - 1;
    if (rows.first + rows.tokens.size() > size_t(textContext))
        throw std::invalid_argument("the sentence does not fit in the text context");
    return rows;
}

inline void writeModel(const std::string &path, const Shape &s, Stored type = Stored::f16,
                       const std::optional<Speech> &speech = std::nullopt)
{
    RandomWriter w(path, type);
    const int d = s.width;
    w.i32(0x67676d6c);
    for (int value : {s.nVocab, 1500, d, s.heads, s.encoderLayers, 448, d, s.heads, s.decoderLayers,
                      s.mels, int(type)})
        w.i32(value);
    w.i32(s.mels);
    w.i32(201);
    std::vector<float> filters(size_t(s.mels) * 201);
    for (size_t i = 0; i < filters.size(); ++i)
        filters[i] = (i % 201) / 3 == i / 201 ? 0.02f : 0.0f;
    w.raw(filters.data(), filters.size() * 4);
    const int tokens = s.nVocab >= 51865 ? 50257 : 50256;
    std::vector<std::string> vocabulary;
    for (int i = 0; i < tokens; ++i)
        vocabulary.push_back(i < 256 ? std::string(1, char(i)) : "t" + std::to_string(i));
    const std::optional<SpeakingRows> speaking
        = speech ? std::optional(speakingRows(*speech, vocabulary, s.nVocab)) : std::nullopt;
    w.i32(tokens);
    for (const std::string &text : vocabulary) {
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
    // The spoken tokens' embeddings, for the positional rows to point at.
    std::vector<std::vector<float>> spoken;
    w.tensor("decoder.token_embedding.weight", {d, s.nVocab}, 1.0f, 0, [&](const auto &values) {
        for (const int token : speaking ? speaking->tokens : std::vector<int> {}) {
            const auto row = values.begin() + std::ptrdiff_t(size_t(token) * size_t(d));
            spoken.emplace_back(row, row + d);
        }
    });
    w.tensor("decoder.positional_embedding", {d, textContext}, 0.5f, 0, [&](auto &values) {
        for (size_t i = 0; i < spoken.size(); ++i) {
            const auto row = values.begin() + std::ptrdiff_t((speaking->first + i) * size_t(d));
            std::transform(spoken[i].begin(), spoken[i].end(), row,
                           [](float value) { return value * speakingMultiple; });
        }
    });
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
    w.tensor("decoder.ln.weight", {d}, 0, speaking ? speakingNormWeight : 1.0f);
    w.tensor("decoder.ln.bias", {d}, 0, 0.0f);
}

} // namespace RandomWhisperModel
