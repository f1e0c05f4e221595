// The real parlo executable at rest: the CPU time it spends (user and system, all its threads)
// over a stretch of idle, read from /proc/PID/stat, after its start-up work has settled. Run it in
// the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/IdleCpuBenchmark [SECONDS]
//
// Three starts, each in private folders with no way out to the internet (the speech model's
// download fails, and the built-in recogniser stands in): as at log-in after setup, with no
// window open; a first start, with the setup window open; and a start by hand after setup, with
// the main window open. Goal: under 0.05 s of CPU over 10 s of idle, on a quiet machine and on
// one whose every core is busy.
#include "BenchmarkTiming.h"
#include "Support/DictationDesktop.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace DictationDesktop;

namespace {

constexpr double goalPerTenSeconds = 0.05;
constexpr int settleSeconds = 15;

// User and system time of the process so far, in seconds.
std::optional<double> cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces; the fields after it are plain.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime) are 11 and 12 after the command name.
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Resident and proportional set sizes of the process, in MB (shared pages count in full in the
// first, divided among their users in the second).
std::optional<std::pair<double, double>> memoryMegabytes(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<double> rss, pss;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "Rss:")
            rss = fields[1].toDouble() / 1024.0;
        else if (fields[0] == "Pss:")
            pss = fields[1].toDouble() / 1024.0;
    }
    if (!rss || !pss)
        return std::nullopt;
    return std::pair {*rss, *pss};
}

struct Scenario
{
    const char *name;
    bool setupDone;
    QStringList arguments;
};

int measure(const Scenario &scenario, int seconds)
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
    const qint64 pid = parlo.processId();
    const std::optional<double> started = cpuSeconds(pid);
    QTest::qWait(settleSeconds * 1000); // the event loop runs: the output is read meanwhile
    const std::optional<double> settled = cpuSeconds(pid);
    QTest::qWait(seconds * 1000);
    const std::optional<double> idle = cpuSeconds(pid);
    if (!started || !settled || !idle || !parlo.running()) {
        std::fprintf(stderr, "IdleCpuBenchmark: parlo ended early (%s)\n%s\n", scenario.name,
                     qPrintable(parlo.output().right(4000)));
        return 1;
    }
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
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    int status = 0;
    const QStringList atLogin {QStringLiteral("--login-item")};
    for (const Scenario &scenario : {Scenario {"log-in start, no window", true, atLogin},
                                     Scenario {"first start, setup open", false, atLogin},
                                     Scenario {"start, main window open", true, {}}})
        status |= measure(scenario, seconds);
    return status;
}
