// The real parlo executable at rest: the CPU time it spends (user and system, all its threads)
// over a stretch of idle, read from /proc/PID/stat, after its start-up work has settled. Run it in
// the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/IdleCpuBenchmark [--busy] [SECONDS]
//
// Three starts, each in private folders with no way out to the internet (the speech model's
// download fails, and the built-in recogniser stands in): as at log-in after setup, with no
// window open; a first start, with the setup window open; and a start by hand after setup, with
// the main window open. Goal: under 0.05 s of CPU over 10 s of idle, on a quiet machine and on
// one whose every core is busy (--busy: a spinning process per processor from the window on).
// Each start also prints the CPU ticks of the first 10 s after its window showed and of the idle
// stretch, with the threads that used them.
#include "BenchmarkTiming.h"
#include "ProcessCpu.h"
#include "Support/BusyMachine.h"
#include "Support/DictationDesktop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace DictationDesktop;

namespace {

constexpr double goalPerTenSeconds = 0.05;
constexpr int settleSeconds = 15;
// The first stretch after the window showed, measured on its own.
constexpr int firstSeconds = 10;

struct Scenario
{
    const char *name;
    bool setupDone;
    QStringList arguments;
};

int measure(const Scenario &scenario, int seconds, bool busy)
{
    TesselSettings settings;
    settings.hasCompletedOnboarding = scenario.setupDone;
    settings.shareDictations = false;
    settings.syncAcrossMacs = false;
    ParloProcess parlo(settings);
    if (!parlo.start(scenario.arguments)) {
        std::fprintf(stderr, "IdleCpuBenchmark: parlo did not start (%s)\n%s\n", scenario.name,
                     qPrintable(parlo.output().right(4000)));
        return 1;
    }
    // From the window on: a start under that load may take longer than the start's limit.
    const std::unique_ptr<BusyMachine> load = busy ? std::make_unique<BusyMachine>() : nullptr;
    const qint64 pid = parlo.processId();
    const std::optional<double> started = cpuSeconds(pid);
    const auto startThreads = threadTicks(pid);
    // The event loop runs while waiting: the output is read meanwhile.
    QTest::qWait(firstSeconds * 1000);
    const std::optional<double> first = cpuSeconds(pid);
    const auto firstThreads = threadTicks(pid);
    QTest::qWait((settleSeconds - firstSeconds) * 1000);
    const std::optional<double> settled = cpuSeconds(pid);
    const auto settledThreads = threadTicks(pid);
    QTest::qWait(seconds * 1000);
    const std::optional<double> idle = cpuSeconds(pid);
    const auto idleThreads = threadTicks(pid);
    if (!started || !first || !settled || !idle || !parlo.running()) {
        std::fprintf(stderr, "IdleCpuBenchmark: parlo ended early (%s)\n%s\n", scenario.name,
                     qPrintable(parlo.output().right(4000)));
        return 1;
    }
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    std::printf("%-28s first %d s after the window: %.0f ticks (%s)\n", scenario.name, firstSeconds,
                (*first - *started) / tick, qPrintable(busiestThreads(startThreads, firstThreads)));
    std::printf("%-28s idle: %.0f ticks (%s)\n", "", (*idle - *settled) / tick,
                qPrintable(busiestThreads(settledThreads, idleThreads)));
    const double used = *idle - *settled;
    const double goal = goalPerTenSeconds * seconds / 10.0;
    std::printf("%-28s start-up %.2f s of CPU, then %.3f s of CPU over %d s idle (goal < %.3f s): "
                "%s\n",
                scenario.name, *settled, used, seconds, goal, used < goal ? "met" : "MISSED");
    if (const auto memory = memoryMegabytes(pid))
        std::printf("%-28s memory at idle: %.0f MB resident, %.0f MB proportional\n", "",
                    memory->first, memory->second);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    // "--busy": every processor is kept busy by a spinning process meanwhile.
    const bool busy = arguments.removeAll(QStringLiteral("--busy")) > 0;
    const int seconds = arguments.isEmpty() ? 10 : std::max(1, arguments.front().toInt());
    if (busy)
        std::printf("every processor busy from each window on: %d spinning processes\n",
                    BusyMachine().spinning());
    int status = 0;
    const QStringList atLogin {QStringLiteral("--login-item")};
    for (const Scenario &scenario : {Scenario {"log-in start, no window", true, atLogin},
                                     Scenario {"first start, setup open", false, atLogin},
                                     Scenario {"start, main window open", true, {}}})
        status |= measure(scenario, seconds, busy);
    return status;
}
