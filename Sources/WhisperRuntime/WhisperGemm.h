#pragma once

#include "WhisperProcess.h"

namespace Whisper {

class WhisperThreads;

// Single-precision matrix products of many rows (the encoder's layers and the cross-attention
// keys and values of a window), one library call per product with the library's own threads.
// The library is chosen once per process by the processor's features: oneDNN where the
// processor has AVX2 with FMA or AVX-512 (it measured faster there), OpenBLAS otherwise.
// `PARLO_WHISPER_GEMM` set to "openblas" or "onednn" names one for measurements.
namespace WhisperGemm {

enum class Library { openBlas, oneDnn };

Library library();
const char *name(Library library);

// C (m × n, leading dimension ldc) = A (m × k) · Bᵀ where B is n × k, plus C when `accumulate`.
void multiplyTransposed(Library library, int threads, int m, int n, int k, const float *a, int lda,
                        const float *b, int ldb, float *c, int ldc, bool accumulate);

// C (m × n) = alpha · A (m × k) · op(B), where op(B) is Bᵀ (B n × k) when `transposeB` and B
// (k × n) otherwise, on the calling thread alone: for the tasks of a parallel call.
void multiplyHere(Library library, bool transposeB, int m, int n, int k, float alpha,
                  const float *a, int lda, const float *b, int ldb, float *c, int ldc);

// While alive, the pool's calls run on the threads the library's products use (its OpenMP
// team), so that between two products no second set of threads spins against them.
class SharedTeam
{
public:
    // Only when `shared`: a caller whose products may not reach the library passes false.
    explicit SharedTeam(WhisperThreads &threads, bool shared = true);
    ~SharedTeam();
    SharedTeam(const SharedTeam &) = delete;
    SharedTeam &operator=(const SharedTeam &) = delete;

private:
    WhisperThreads &threads;
    bool previous;
};

} // namespace WhisperGemm

} // namespace Whisper
