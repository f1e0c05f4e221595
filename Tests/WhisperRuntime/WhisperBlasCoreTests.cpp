// An environment that names older OpenBLAS kernels than the processor runs (as
// OPENBLAS_CORETYPE=Haswell on a processor with AVX-512) gets the processor's own kernels, and
// a decoding step's results stay what they were: the one-row products over many keys and the
// logits to the last bits (kernels without fused multiply-add, as the ones named for a processor
// without AVX-512, round each product once more), with the same most likely token at every step.
#include "WhisperFixtures.h"

#include "WhisperDecoder.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <algorithm>
#include <cblas.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>

using namespace Whisper;
namespace fx = WhisperFixtures;

extern "C" {
[[gnu::weak]] void gotoblas_dynamic_init();
[[gnu::weak]] void gotoblas_dynamic_quit();
}

namespace {

// Kernels older than the widest this processor allows, or none where there are no wider ones.
std::optional<std::string> olderCore()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")
        && __builtin_cpu_supports("avx512cd"))
        return "Haswell";
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return "Sandybridge";
#endif
    return std::nullopt;
}

// OpenBLAS loaded again as at the start of a process whose environment names `core` (none: its
// own pick).
void startBlasWith(const std::optional<std::string> &core)
{
    if (core)
        ::setenv("OPENBLAS_CORETYPE", core->c_str(), 1);
    else
        ::unsetenv("OPENBLAS_CORETYPE");
    gotoblas_dynamic_quit();
    gotoblas_dynamic_init();
    openblas_set_num_threads(1);
}

struct SingleRows
{
    std::vector<float> logits; // of every step
    std::vector<size_t> likeliest; // token of every step
    std::vector<float> products;
};

// Single-token decoding steps (attention over the cached keys, one row at a time) and one-row
// products of the attention's shapes over a window's keys.
SingleRows singleRows(const WhisperModel &model, const std::vector<float> &audio)
{
    WhisperThreads threads(2);
    WhisperDecoder decoder(model, threads);
    decoder.setAudio(audio.data(), 1500);
    SingleRows rows;
    for (const int token : {50257, 7, 345, 12, 99}) {
        const int one[] = {token};
        const size_t row[] = {0};
        const std::vector<float> logits = decoder.feed(one, row);
        rows.likeliest.push_back(
            size_t(std::max_element(logits.begin(), logits.end()) - logits.begin()));
        rows.logits.insert(rows.logits.end(), logits.begin(), logits.end());
    }
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (const auto &[n, k] : {std::pair {1500, 64}, {512, 512}, {2048, 384}}) {
        std::vector<float> a(static_cast<size_t>(k)), b(size_t(n) * k), c(static_cast<size_t>(n));
        for (float &value : a)
            value = uniform(random);
        for (float &value : b)
            value = uniform(random);
        WhisperOps::gemmTransposed(1, n, k, 0.125f, a.data(), k, b.data(), k, c.data(), n);
        rows.products.insert(rows.products.end(), c.begin(), c.end());
    }
    return rows;
}

} // namespace

TEST(WhisperBlasCore, NamedOlderKernelsGiveWayToTheProcessorsOwnWithTheSameSingleRows)
{
    ASSERT_TRUE(gotoblas_dynamic_init && gotoblas_dynamic_quit)
        << "this OpenBLAS chooses its kernels when it is built";
    const char *before = std::getenv("OPENBLAS_CORETYPE");
    const std::optional<std::string> given
        = before ? std::optional(std::string(before)) : std::nullopt;
    const std::optional<std::string> older = olderCore();

    const std::filesystem::path path = fx::folder() / "f16.bin";
    const WhisperModel model = WhisperModel::load(path);
    const std::vector<float> audio = fx::floats("f16.encoder.f32");

    startBlasWith(older);
    if (older) {
        ASSERT_EQ(WhisperOps::blasCore(), *older);
    }
    const SingleRows named = singleRows(model, audio);

    WhisperOps::chooseBlasKernels();
    if (older) {
        EXPECT_NE(WhisperOps::blasCore(), *older);
    }
    // The environment is as it was, for the programs the process starts.
    const char *after = std::getenv("OPENBLAS_CORETYPE");
    EXPECT_EQ(after ? std::optional(std::string(after)) : std::nullopt, older);
    const SingleRows own = singleRows(model, audio);

    EXPECT_LT(fx::maxDifference(own.products, named.products), 1e-5);
    EXPECT_EQ(own.likeliest, named.likeliest);
    EXPECT_LT(fx::maxDifference(own.logits, named.logits), 1e-5);

    // The rest of the tests run as the process started.
    startBlasWith(given);
    WhisperOps::chooseBlasKernels();
}
