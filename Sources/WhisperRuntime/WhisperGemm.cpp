#include "WhisperGemm.h"

#include "WhisperError.h"
#include "WhisperThreads.h"

#include <cblas.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <omp.h>
#include <oneapi/dnnl/dnnl.h>
#include <string>
#include <unistd.h>

namespace Whisper::WhisperGemm {

namespace {

Library chooseLibrary()
{
    if (const char *named = std::getenv("PARLO_WHISPER_GEMM")) {
        if (std::strcmp(named, "openblas") == 0)
            return Library::openBlas;
        if (std::strcmp(named, "onednn") == 0)
            return Library::oneDnn;
        // Said once (the choice is made once per process): a misspelt name would otherwise
        // measure the default library without a word.
        std::fprintf(stderr,
                     "parlo: PARLO_WHISPER_GEMM names no product library (\"openblas\" or "
                     "\"onednn\"); the processor's choice is used\n");
    }
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2 ? Library::oneDnn : Library::openBlas;
#else
    return Library::openBlas;
#endif
}

WhisperError refused(int m, int n, int k)
{
    return WhisperError("oneDNN refused a product of " + std::to_string(m) + " × "
                        + std::to_string(k) + " by " + std::to_string(k) + " × "
                        + std::to_string(n));
}

// Set beside the spin count for the restart only, so that the restarted process knows the count
// is its own and takes both out of its environment again.
constexpr const char *spinRestartMarker = "PARLO_WHISPER_SPIN_RESTART";

// OpenBLAS's thread count belongs to the process: a product with more than one thread holds it
// for the call.
std::mutex blasThreads;

} // namespace

Library library()
{
    static const Library chosen = chooseLibrary();
    return chosen;
}

const char *name(Library library)
{
    return library == Library::oneDnn ? "oneDNN" : "OpenBLAS";
}

void multiplyTransposed(Library library, int threads, int m, int n, int k, const float *a, int lda,
                        const float *b, int ldb, float *c, int ldc, bool accumulate)
{
    const float beta = accumulate ? 1.0f : 0.0f;
    if (library == Library::oneDnn) {
        // The library's team takes the thread count of the calling thread.
        omp_set_num_threads(threads);
        if (dnnl_sgemm('N', 'T', m, n, k, 1.0f, a, lda, b, ldb, beta, c, ldc) != dnnl_success)
            throw refused(m, n, k);
        return;
    }
    if (threads <= 1) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a, lda, b, ldb, beta, c,
                    ldc);
        return;
    }
    const std::lock_guard hold(blasThreads);
    openblas_set_num_threads(threads);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a, lda, b, ldb, beta, c,
                ldc);
    openblas_set_num_threads(1);
}

void multiplyHere(Library library, bool transposeB, int m, int n, int k, float alpha,
                  const float *a, int lda, const float *b, int ldb, float *c, int ldc)
{
    if (library == Library::oneDnn) {
        // Inside a parallel region the library keeps to this thread; outside one (a pool
        // worker, or the caller of a one-thread pool) it is told so.
        if (!omp_in_parallel())
            omp_set_num_threads(1);
        // A refusal leaves the output unwritten; the pool hands it to the caller of the call.
        if (dnnl_sgemm('N', transposeB ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, 0.0f, c, ldc)
            != dnnl_success)
            throw refused(m, n, k);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k, alpha,
                a, lda, b, ldb, 0.0f, c, ldc);
}

void boundSpinning(char **argv)
{
    if (std::getenv(spinRestartMarker)) {
        // Restarted with the count, which the OpenMP runtime has read by now: the programs this
        // process starts (the built-in service, a browser, helpers) get the environment it got.
        ::unsetenv("GOMP_SPINCOUNT");
        ::unsetenv(spinRestartMarker);
        return;
    }
    if (std::getenv("GOMP_SPINCOUNT") || std::getenv("OMP_WAIT_POLICY") || !argv || !argv[0])
        return;
    // The kernel names a process after the file name it was started by: the executable's own
    // path keeps "parlo" in ps and the task list, where "/proc/self/exe" gave "exe".
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    ::setenv("GOMP_SPINCOUNT", "2000", 1);
    ::setenv(spinRestartMarker, "1", 1);
    ::execv(path, argv);
    // Not restarted: the process goes on with the runtime's default.
    ::unsetenv("GOMP_SPINCOUNT");
    ::unsetenv(spinRestartMarker);
}

SharedTeam::SharedTeam(WhisperThreads &threads, bool shared)
    : threads(threads), previous(threads.onLibraryTeam())
{
    if (shared && library() == Library::oneDnn)
        threads.setOnLibraryTeam(true);
}

SharedTeam::~SharedTeam()
{
    threads.setOnLibraryTeam(previous);
}

} // namespace Whisper::WhisperGemm
