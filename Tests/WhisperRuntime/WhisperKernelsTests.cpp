// The row kernels on weights in their stored form: the fused dot product must give exactly what
// the f32 path gives on the converted row, and the decoder's logits must agree however many
// threads share the work.
#include "WhisperFixtures.h"

#include "WhisperDecoder.h"
#include "WhisperKernels.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

using namespace Whisper;
namespace fx = WhisperFixtures;

namespace {

struct KernelCase
{
    WhisperTensorType type;
    int columns;
};

// 240 values leave a tail after the last whole run of 32.
const KernelCase kernelCases[] = {{WhisperTensorType::f32, 240},  {WhisperTensorType::f16, 240},
                                  {WhisperTensorType::q8_0, 512}, {WhisperTensorType::q5_0, 512},
                                  {WhisperTensorType::q5_1, 512}, {WhisperTensorType::q4_0, 512}};

// `count` random rows whose stored values and scales are finite and of moderate size.
std::vector<unsigned char> randomRows(const KernelCase &c, int count, std::mt19937 &random)
{
    std::uniform_int_distribution<int> byte(0, 255);
    const size_t bytes = WhisperKernels::rowBytes(c.type, c.columns);
    std::vector<unsigned char> rows(bytes * size_t(count));
    for (unsigned char &b : rows)
        b = uint8_t(byte(random));
    for (int r = 0; r < count; ++r) {
        unsigned char *row = rows.data() + bytes * size_t(r);
        if (c.type == WhisperTensorType::f32)
            for (int i = 0; i < c.columns; ++i) {
                const float value = float(byte(random) - 128) / 64.0f;
                std::memcpy(row + 4 * i, &value, 4);
            }
        else if (c.type == WhisperTensorType::f16)
            for (int i = 0; i < c.columns; ++i)
                row[2 * i + 1] &= 0x3b;
        else
            for (size_t block = 0; block < bytes; block += bytes / (c.columns / 32)) {
                row[block + 1] = 0x20; // scale about 0.008
                if (c.type == WhisperTensorType::q5_1)
                    row[block + 3] = 0xa0; // negative minimum
            }
    }
    return rows;
}

} // namespace

TEST(WhisperKernels, FusedDotEqualsTheDotOfTheConvertedRowForEveryType)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const KernelCase &c : kernelCases) {
        ASSERT_GT(WhisperKernels::rowBytes(c.type, c.columns), 0u);
        const std::vector<unsigned char> row = randomRows(c, 1, random);
        std::vector<float> x(size_t(c.columns));
        for (float &value : x)
            value = float(byte(random) - 128) / 100.0f;

        std::vector<float> converted(size_t(c.columns));
        WhisperKernels::dequantiseRow(c.type, row.data(), c.columns, converted.data());
        const float fused = WhisperKernels::dot(c.type, row.data(), c.columns, x.data());
        EXPECT_EQ(fused, WhisperKernels::dotFloats(converted.data(), x.data(), c.columns))
            << int(c.type);
        double reference = 0;
        for (int i = 0; i < c.columns; ++i)
            reference += double(converted[i]) * x[i];
        EXPECT_NEAR(fused, reference, 1e-4 * (1 + std::abs(reference))) << int(c.type);
        EXPECT_TRUE(WhisperKernels::finite(c.type, row.data(), c.columns));
    }
}

TEST(WhisperKernels, RowsDottedTogetherGiveEachRowsOwnDot)
{
    std::mt19937 random(11);
    for (const KernelCase &c : kernelCases) {
        // An odd count leaves a last row on its own; eleven reach past the prefetched rows.
        constexpr int count = 11;
        const size_t stride = WhisperKernels::rowBytes(c.type, c.columns);
        const std::vector<unsigned char> rows = randomRows(c, count, random);
        std::vector<float> x(size_t(c.columns));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = float(int(i % 17) - 8) / 10.0f;
        std::vector<float> together(count);
        WhisperKernels::dotRows(c.type, rows.data(), stride, count, c.columns, x.data(),
                                together.data());
        for (int r = 0; r < count; ++r)
            EXPECT_EQ(
                together[r],
                WhisperKernels::dot(c.type, rows.data() + stride * size_t(r), c.columns, x.data()))
                << int(c.type) << " row " << r;
    }
}

TEST(WhisperKernels, ScalesThatAreNotFiniteAreFound)
{
    std::vector<unsigned char> block(34, 1);
    EXPECT_TRUE(WhisperKernels::finite(WhisperTensorType::q8_0, block.data(), 32));
    block[1] = 0x7c; // an infinite half-precision scale
    block[0] = 0;
    EXPECT_FALSE(WhisperKernels::finite(WhisperTensorType::q8_0, block.data(), 32));
}

TEST(WhisperKernels, LogitsAgreeAtEveryThreadCountAndWeightsStayCompact)
{
    WhisperOps::useSingleThreadedBlas();
    for (const std::string name : {"f16", "q8_0", "q5_1", "q4_0"}) {
        const std::filesystem::path path = fx::folder() / (name + ".bin");
        const WhisperModel model = WhisperModel::load(path);
        // Matrices keep their stored size: the held weights are no larger than the file.
        EXPECT_LE(model.weightBytes(), std::filesystem::file_size(path)) << name;
        const std::vector<float> audio = fx::floats(name + ".encoder.f32");
        // A prefill of several rows (each weight row converted once, dotted with every input
        // row), then single tokens (fused dot products).
        std::vector<int> prefill(12);
        std::iota(prefill.begin(), prefill.end(), 100);
        std::vector<std::vector<float>> results;
        for (int count : {1, 3, 8}) {
            WhisperThreads threads(count);
            WhisperDecoder decoder(model, threads);
            decoder.setAudio(audio.data(), 1500);
            const size_t rows[] = {0, 11};
            std::vector<float> logits = decoder.feed(prefill, rows);
            for (int token : {7, 345, 12}) {
                const int one[] = {token};
                const size_t row[] = {0};
                const auto step = decoder.feed(one, row);
                logits.insert(logits.end(), step.begin(), step.end());
            }
            results.push_back(std::move(logits));
        }
        // The window's cross-attention keys and values are one library call whose threads may
        // split the sums differently, so the last bits may differ; the decoder's own products do
        // not add to that.
        EXPECT_LT(fx::maxDifference(results[1], results[0]), 1e-4) << name;
        EXPECT_LT(fx::maxDifference(results[2], results[0]), 1e-4) << name;
    }
}
