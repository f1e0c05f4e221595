// The vectorised element-wise passes and the products of many rows, against plain double
// precision, over lengths that leave every kind of tail after the last whole run of lanes.
#include "WhisperGemm.h"
#include "WhisperVector.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace Whisper;

namespace {

// Draws from [-spread, spread) with a generator seeded by the caller, so a failure comes back with
// the same inputs on the next run.
std::vector<float> randomValues(size_t count, float spread, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-spread, spread);
    std::vector<float> values(count);
    for (float &value : values)
        value = uniform(random);
    return values;
}

// The exact GELU, x times the normal distribution function, worked out through erf in double:
// geluOf(0) is 0 and geluOf(1) about 0.8413.
double geluOf(double x)
{
    return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0)));
}

// Lengths around one and two runs of 4, 8 and 16 lanes, and a row of keys.
const int lengths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1500};

} // namespace

// Softmax takes three calls in a fixed order: maximum finds the peak, exponentiate overwrites the
// row with exp(value - peak) and returns the total, and scale divides by that total.
TEST(WhisperVector, SoftmaxRowsMatchDoublePrecisionAndSumToOne)
{
    for (const int count : lengths) {
        std::vector<float> row = randomValues(size_t(count), 20, unsigned(count));
        // The other values stay within 20 of zero, so 30 is the one maximum, and its position
        // moves with the length: index 0 of 1, 1 of 3, 16 of 33.
        row[size_t(count) / 2] = 30; // the peak anywhere, tails included
        // Copied after the peak is planted and before the passes below overwrite the row.
        std::vector<double> expected(row.begin(), row.end());
        double sum = 0;
        // Each value is replaced first and then added. With the peak subtracted the largest term
        // is exactly 1, so the sum is at least 1 and the relative tolerance below never shrinks to
        // nothing.
        for (double &value : expected)
            sum += value = std::exp(value - 30);
        const float peak = WhisperVector::maximum(row.data(), count);
        EXPECT_EQ(peak, 30.0f) << count;
        const float total = WhisperVector::exponentiate(row.data(), count, peak);
        EXPECT_NEAR(total, sum, 1e-6 * sum) << count;
        WhisperVector::scale(row.data(), size_t(count), 1 / total);
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(row[size_t(i)], expected[size_t(i)] / sum, 1e-6) << count << " at " << i;
    }
}

TEST(WhisperVector, GeluMatchesTheErfFormAndDoesNotDependOnWhereAValueLies)
{
    // 1507 values leave 3 over after whole runs of 4, 8 or 16 lanes, so the tail is exercised too.
    const std::vector<float> values = randomValues(1500 + 7, 6, 1);
    std::vector<float> whole = values;
    WhisperVector::gelu(whole.data(), whole.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(whole[i], geluOf(values[i]), 2e-6 * (1 + std::abs(values[i]))) << i;
    // The same values in ranges that start anywhere (as threads split them) give the same bits.
    for (const size_t start : {size_t(1), size_t(5), size_t(13)}) {
        // Starting at 1, 5 or 13 moves every value to another lane and changes the tail's length,
        // so the exact comparison holds only if lanes and tail compute identically.
        std::vector<float> part(values.begin() + long(start), values.end());
        WhisperVector::gelu(part.data(), part.size());
        for (size_t i = 0; i < part.size(); ++i)
            ASSERT_EQ(part[i], whole[start + i]) << start << " at " << i;
    }
}

TEST(WhisperVector, LayerNormAndAddMatchDoublePrecision)
{
    for (const int width : lengths) {
        const std::vector<float> x = randomValues(size_t(width), 3, unsigned(width));
        const std::vector<float> weight = randomValues(size_t(width), 2, 2);
        const std::vector<float> bias = randomValues(size_t(width), 1, 3);
        std::vector<float> y(static_cast<size_t>(width));
        WhisperVector::layerNorm(x.data(), width, weight.data(), bias.data(), y.data());
        double mean = 0, variance = 0;
        for (const float value : x)
            mean += value;
        // The variance divides by the width, not by one less. At width 1 it is 0, and the 1e-5
        // under the root keeps the quotient finite: the expected output is then just the bias.
        mean /= width;
        for (const float value : x)
            variance += (value - mean) * (value - mean);
        variance /= width;
        for (int i = 0; i < width; ++i) {
            const double expected
                = (x[size_t(i)] - mean) / std::sqrt(variance + 1e-5) * weight[size_t(i)]
                + bias[size_t(i)];
            EXPECT_NEAR(y[size_t(i)], expected, 1e-5) << width << " at " << i;
        }

        // The addition works in place, so x is kept for the comparison. A single float addition
        // per element rounds the same in a lane as alone, hence exact equality.
        std::vector<float> sum = x;
        WhisperVector::add(sum.data(), bias.data(), sum.size());
        for (int i = 0; i < width; ++i)
            EXPECT_EQ(sum[size_t(i)], x[size_t(i)] + bias[size_t(i)]) << width << " at " << i;
    }
}

// Both libraries, with and without the sum added to what C holds, at one and several threads,
// for shapes that are not multiples of any kernel's block.
TEST(WhisperGemm, ProductsMatchDoublePrecisionOnEveryLibrary)
{
    constexpr int m = 37, n = 19, k = 70;
    const std::vector<float> a = randomValues(size_t(m) * k, 1, 4);
    const std::vector<float> b = randomValues(size_t(n) * k, 1, 5);
    const std::vector<float> start = randomValues(size_t(m) * n, 1, 6);
    for (const auto library : {WhisperGemm::Library::oneDnn, WhisperGemm::Library::openBlas})
        for (const int threads : {1, 3})
            for (const bool accumulate : {false, true}) {
                // Starting from nonzero values shows both cases: they must be part of the sum when
                // accumulating and leave no trace otherwise.
                std::vector<float> c = start;
                // Here b is n rows of k values, so c[r, col] is the dot product of row r of a and
                // row col of b.
                WhisperGemm::multiplyTransposed(library, threads, m, n, k, a.data(), k, b.data(), k,
                                                c.data(), n, accumulate);
                std::vector<float> here(size_t(m) * n);
                // The same buffer b now serves as k rows of n, hence the stride n, and the product
                // is scaled by 0.5.
                WhisperGemm::multiplyHere(library, false, m, n, k, 0.5f, a.data(), k, b.data(), n,
                                          here.data(), n);
                for (int r = 0; r < m; ++r)
                    for (int col = 0; col < n; ++col) {
                        double dot = 0, plain = 0;
                        for (int i = 0; i < k; ++i) {
                            dot += double(a[size_t(r) * k + i]) * b[size_t(col) * k + i];
                            // b read as k × n for the product without transposition
                            plain += double(a[size_t(r) * k + i]) * b[size_t(i) * n + col];
                        }
                        const size_t at = size_t(r) * n + col;
                        EXPECT_NEAR(c[at], dot + (accumulate ? start[at] : 0), 1e-4)
                            << WhisperGemm::name(library) << ", " << threads << " threads";
                        EXPECT_NEAR(here[at], 0.5 * plain, 1e-4) << WhisperGemm::name(library);
                    }
            }
}
