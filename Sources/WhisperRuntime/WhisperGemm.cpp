#include "WhisperGemm.h"

#include "WhisperError.h"
#include "WhisperThreads.h"

#include <algorithm>
#include <cblas.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <omp.h>
#include <oneapi/dnnl/dnnl.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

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

// The OpenMP placement variables. With one of them set, the runtime binds the process's first
// thread to one place as it loads, before `main`, and every thread made later (Qt's, the named
// pools', the recogniser's own workers) inherits that one processor. The restart leaves them out
// and keeps their values here, under a name of their own, for the programs the process starts.
struct Placement
{
    const char *name;
    const char *kept;
};
constexpr Placement placements[] = {
    {"OMP_PROC_BIND", "PARLO_WHISPER_KEPT_OMP_PROC_BIND"},
    {"OMP_PLACES", "PARLO_WHISPER_KEPT_OMP_PLACES"},
    {"GOMP_CPU_AFFINITY", "PARLO_WHISPER_KEPT_GOMP_CPU_AFFINITY"},
};

void restorePlacements()
{
    for (const Placement &placement : placements) {
        if (const char *kept = std::getenv(placement.kept)) {
            ::setenv(placement.name, kept, 1);
            ::unsetenv(placement.kept);
        }
    }
}

// The runtime has bound this thread to its first place already, and the binding outlives exec:
// the thread is given back every processor of the places, which the runtime drew from the
// processors the process was started with (a task set narrows them, and stays so).
void unbindFromFirstPlace()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int place = 0; place < omp_get_num_places(); ++place) {
        std::vector<int> processors(size_t(std::max(0, omp_get_place_num_procs(place))));
        omp_get_place_proc_ids(place, processors.data());
        for (const int processor : processors)
            if (processor >= 0 && processor < CPU_SETSIZE)
                CPU_SET(processor, &all);
    }
    if (CPU_COUNT(&all) > 0)
        ::sched_setaffinity(0, sizeof all, &all);
}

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
    if (const char *marker = std::getenv(spinRestartMarker)) {
        // Restarted, and the OpenMP runtime has read its settings by now: the programs this
        // process starts (the built-in service, a browser, helpers) get the environment it got.
        if (std::strcmp(marker, "1") == 0)
            ::unsetenv("GOMP_SPINCOUNT");
        ::unsetenv(spinRestartMarker);
        restorePlacements();
        return;
    }
    const bool boundCount = !std::getenv("GOMP_SPINCOUNT") && !std::getenv("OMP_WAIT_POLICY");
    const bool placed = std::any_of(std::begin(placements), std::end(placements),
                                    [](const Placement &p) { return std::getenv(p.name); });
    if ((!boundCount && !placed) || !argv || !argv[0])
        return;
    // The kernel names a process after the file name it was started by: the executable's own
    // path keeps "parlo" in ps and the task list, where "/proc/self/exe" gave "exe".
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    if (boundCount)
        ::setenv("GOMP_SPINCOUNT", "2000", 1);
    for (const Placement &placement : placements) {
        if (const char *value = std::getenv(placement.name)) {
            ::setenv(placement.kept, value, 1);
            ::unsetenv(placement.name);
        }
    }
    ::setenv(spinRestartMarker, boundCount ? "1" : "0", 1);
    if (placed)
        unbindFromFirstPlace();
    ::execv(path, argv);
    // Not restarted: the process goes on as it was started.
    if (boundCount)
        ::unsetenv("GOMP_SPINCOUNT");
    ::unsetenv(spinRestartMarker);
    restorePlacements();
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
