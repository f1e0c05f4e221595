// The Whisper runtime's matrix products and encoder against this machine's own rate.
//
//   WhisperGemmBenchmark [THREADS ...]
//       For each thread count (default 1 2 4 8): the encoder's products for the base and small
//       shapes (one call each, the library's threads inside) on oneDNN and on OpenBLAS, and the
//       machine's sgemm rate (the faster library on a 2048-cube product).
//   WhisperGemmBenchmark --encoder MODEL [--pause SECONDS] [THREADS ...]
//       A full 30-second window through the runtime's encoder at each thread count: its time,
//       its rate (the window's floating-point operations over that time) and that rate as a
//       share of the machine's sgemm rate at the same thread count. With --pause, also windows
//       after that long idle (as between two dictations), each paired with one right after it,
//       and the page faults and context switches of each.
//
// Bind the process to the processors it may use (taskset -c 0-3 for four threads): the figures
// are those of a machine with that many. Every figure is the median and the best of nine runs
// after two unmeasured ones, with the 1-minute load average printed beside it.

#include "BenchmarkTiming.h"
#include "WhisperEncoder.h"
#include "WhisperGemm.h"
#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"
#include "WhisperVector.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace Whisper;

namespace {

struct Timing
{
    double median = 0; // ms
    double best = 0; // ms
};

Timing timeRuns(const std::function<void()> &work)
{
    work();
    work();
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const auto start = SteadyClock::now();
        work();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

std::vector<float> randomFloats(size_t count)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> values(count);
    for (float &value : values)
        value = uniform(generator);
    return values;
}

Timing product(WhisperGemm::Library library, int threads, int m, int n, int k)
{
    const std::vector<float> a = randomFloats(size_t(m) * k);
    const std::vector<float> b = randomFloats(size_t(n) * k);
    std::vector<float> c(size_t(m) * n);
    return timeRuns([&] {
        WhisperGemm::multiplyTransposed(library, threads, m, n, k, a.data(), k, b.data(), k,
                                        c.data(), n, false);
    });
}

double gflops(double m, double n, double k, double ms)
{
    return 2 * m * n * k / (ms * 1e6);
}

// The better of the two libraries on a large square product, in GFLOP/s (from the best run).
double machineRate(int threads)
{
    constexpr int size = 2048;
    double rate = 0;
    for (const auto library : {WhisperGemm::Library::oneDnn, WhisperGemm::Library::openBlas})
        rate = std::max(rate,
                        gflops(size, size, size, product(library, threads, size, size, size).best));
    return rate;
}

struct Shape
{
    const char *name;
    int m, n, k;
};

int products(const std::vector<int> &threadCounts)
{
    // The encoder's products: conv1 (two frames per position, 80 mels × 3 taps), conv2, the
    // attention projections and the two layers of the MLP, for base (512) and small (768).
    const Shape shapes[] = {
        {"base conv1", 3000, 512, 240},     {"base conv2", 1500, 512, 1536},
        {"base qkvo", 1500, 512, 512},      {"base mlp up", 1500, 2048, 512},
        {"base mlp down", 1500, 512, 2048}, {"small qkvo", 1500, 768, 768},
        {"small mlp up", 1500, 3072, 768},  {"small mlp down", 1500, 768, 3072},
    };
    std::printf("GFLOP/s from the median (best) of nine runs; load = 1-minute load average\n");
    std::printf("%7s %-15s %18s %18s %6s\n", "threads", "product", "oneDNN", "OpenBLAS", "load");
    for (const int threads : threadCounts) {
        for (const Shape &s : shapes) {
            const double load = loadAverage();
            const Timing dnn = product(WhisperGemm::Library::oneDnn, threads, s.m, s.n, s.k);
            const Timing blas = product(WhisperGemm::Library::openBlas, threads, s.m, s.n, s.k);
            std::printf("%7d %-15s %8.0f (%7.0f) %8.0f (%7.0f) %6.1f\n", threads, s.name,
                        gflops(s.m, s.n, s.k, dnn.median), gflops(s.m, s.n, s.k, dnn.best),
                        gflops(s.m, s.n, s.k, blas.median), gflops(s.m, s.n, s.k, blas.best), load);
            std::fflush(stdout);
        }
        std::printf("%7d %-15s %18.0f (2048-cube, the better library, best run)\n", threads,
                    "machine sgemm", machineRate(threads));
        std::fflush(stdout);
    }
    return 0;
}

// Floating-point operations of one encoder window: the two convolutions, and per layer the
// four projections, the two MLP layers and the two attention products.
double windowFlops(const WhisperHyperParameters &h)
{
    const double p = h.nAudioCtx;
    const double w = h.nAudioState;
    const double conv = 2 * (2 * p) * w * (3.0 * h.nMels) + 2 * p * w * (3 * w);
    const double layer = 4 * 2 * p * w * w + 2 * 2 * p * w * (4 * w) + 2 * 2 * p * p * w;
    return conv + h.nAudioLayer * layer;
}

// Page faults and context switches of the whole process so far.
struct Counters
{
    double minorFaults = 0, majorFaults = 0, voluntary = 0, involuntary = 0;
};

Counters counters()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_minflt), double(usage.ru_majflt), double(usage.ru_nvcsw),
            double(usage.ru_nivcsw)};
}

// One timed window with the process's faults and switches during it.
struct Window
{
    double ms = 0;
    Counters counted;
};

Window timedWindow(const std::function<void()> &encode)
{
    const Counters before = counters();
    const auto start = SteadyClock::now();
    encode();
    const double ms = millisecondsSince(start);
    const Counters after = counters();
    return {ms,
            {after.minorFaults - before.minorFaults, after.majorFaults - before.majorFaults,
             after.voluntary - before.voluntary, after.involuntary - before.involuntary}};
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One encoder on its own thread team, with a random window of mel to encode.
struct EncoderUnderTest
{
    EncoderUnderTest(const std::string &path, int count)
        : threads(count), model(WhisperModel::load(path, &threads)), encoder(model, threads),
          mel(randomFloats(size_t(model.hparams.nAudioCtx) * 2 * model.hparams.nMels))
    { }
    void encode() { encoder.encode(mel.data(), model.hparams.nAudioCtx); }

    WhisperThreads threads;
    const WhisperModel model;
    WhisperEncoder encoder;
    const std::vector<float> mel;
};

int encoder(const std::string &path, const std::vector<int> &threadCounts,
            std::chrono::milliseconds pause)
{
    std::printf("%s; %s products, %d-lane element-wise passes\n", path.c_str(),
                WhisperGemm::name(WhisperGemm::library()), WhisperVector::lanes());
    std::printf("%7s %16s %10s %12s %14s %8s %6s\n", "threads", "window ms", "GFLOP", "GFLOP/s",
                "sgemm GFLOP/s", "share", "load");
    for (const int count : threadCounts) {
        EncoderUnderTest run(path, count);
        const WhisperHyperParameters &h = run.model.hparams;
        const double load = loadAverage();
        const Timing window = timeRuns([&] { run.encode(); });
        const double flops = windowFlops(h);
        const double rate = flops / (window.median * 1e6);
        const double machine = machineRate(count);
        std::printf("%7d %7.1f (%6.1f) %10.1f %12.0f %14.0f %7.0f%% %6.1f\n", count, window.median,
                    window.best, flops / 1e9, rate, machine, 100 * rate / machine, load);
        std::fflush(stdout);
    }
    if (pause.count() == 0)
        return 0;
    // As between two dictations: a window after a pause, then one right after it, in pairs, so
    // that both meet the same load.
    constexpr int pairs = 9;
    std::printf("\nwindows after %lld ms idle (as between dictations) and right after, %d pairs; "
                "medians; per window: minor faults, voluntary / involuntary switches\n",
                (long long)pause.count(), pairs);
    std::printf("%7s %14s %14s %7s %22s %22s %6s\n", "threads", "after idle", "back to back",
                "ratio", "after idle faults/sw", "back to back faults/sw", "load");
    for (const int count : threadCounts) {
        EncoderUnderTest run(path, count);
        const auto encode = [&] { run.encode(); };
        const double load = loadAverage();
        encode();
        std::vector<double> idle, busy, ratios;
        Counters idleCounts, busyCounts;
        for (int i = 0; i < pairs; ++i) {
            std::this_thread::sleep_for(pause);
            const Window first = timedWindow(encode);
            const Window second = timedWindow(encode);
            idle.push_back(first.ms);
            busy.push_back(second.ms);
            ratios.push_back(first.ms / second.ms);
            idleCounts.minorFaults += first.counted.minorFaults / pairs;
            idleCounts.voluntary += first.counted.voluntary / pairs;
            idleCounts.involuntary += first.counted.involuntary / pairs;
            busyCounts.minorFaults += second.counted.minorFaults / pairs;
            busyCounts.voluntary += second.counted.voluntary / pairs;
            busyCounts.involuntary += second.counted.involuntary / pairs;
        }
        std::printf("%7d %11.1f ms %11.1f ms %7.2f %8.0f %6.0f / %-6.0f %8.0f %6.0f / %-6.0f "
                    "%6.1f\n",
                    count, medianOf(idle), medianOf(busy), medianOf(ratios), idleCounts.minorFaults,
                    idleCounts.voluntary, idleCounts.involuntary, busyCounts.minorFaults,
                    busyCounts.voluntary, busyCounts.involuntary, load);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Whisper::WhisperGemm::boundSpinning(argv);
    WhisperOps::useSingleThreadedBlas();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string model;
    if (args.size() >= 2 && args[0] == "--encoder") {
        model = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    std::chrono::milliseconds pause(0);
    if (args.size() >= 2 && args[0] == "--pause") {
        pause = std::chrono::milliseconds(int(std::atof(args[1].c_str()) * 1000));
        args.erase(args.begin(), args.begin() + 2);
    }
    std::vector<int> threadCounts;
    for (const std::string &arg : args)
        threadCounts.push_back(std::max(1, std::atoi(arg.c_str())));
    if (threadCounts.empty())
        threadCounts = {1, 2, 4, 8};
    return model.empty() ? products(threadCounts) : encoder(model, threadCounts, pause);
}
