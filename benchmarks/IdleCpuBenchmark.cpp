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

// CPU ticks (user and system) of each thread of the process, by thread id, with its name.
std::map<qint64, std::pair<QString, qint64>> threadTicks(qint64 pid)
{
    std::map<qint64, std::pair<QString, qint64>> threads;
    const QString folder = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(folder + u'/' + task + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), end = line.lastIndexOf(')');
        if (open < 0 || end < open)
            continue;
        const QList<QByteArray> fields = line.mid(end + 2).split(' ');
        if (fields.size() < 13)
            continue;
        threads[task.toLongLong()] = {QString::fromUtf8(line.mid(open + 1, end - open - 1)),
                                      fields[11].toLongLong() + fields[12].toLongLong()};
    }
    return threads;
}

// The threads that used the most ticks between two readings, busiest first.
QString busiestThreads(const std::map<qint64, std::pair<QString, qint64>> &before,
                       const std::map<qint64, std::pair<QString, qint64>> &after)
{
    std::vector<std::pair<qint64, QString>> used;
    for (const auto &[id, thread] : after) {
        const auto earlier = before.find(id);
        const qint64 ticks = thread.second - (earlier == before.end() ? 0 : earlier->second.second);
        if (ticks > 0)
            used.emplace_back(ticks, thread.first);
    }
    std::sort(used.begin(), used.end(), [](const auto &a, const auto &b) { return a > b; });
    QStringList names;
    for (size_t i = 0; i < std::min<size_t>(used.size(), 4); ++i)
        names << QStringLiteral("%1 %2").arg(used[i].second).arg(used[i].first);
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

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
