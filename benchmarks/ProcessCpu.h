#pragma once

// What a process of the benchmarks (the real parlo) has used so far, read from /proc: its CPU
// time, its threads' ticks by name, and its memory.

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

// User and system time of the process so far, in seconds.
inline std::optional<double> cpuSeconds(qint64 pid)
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
inline std::optional<std::pair<double, double>> memoryMegabytes(qint64 pid)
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
inline std::map<qint64, std::pair<QString, qint64>> threadTicks(qint64 pid)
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
inline QString busiestThreads(const std::map<qint64, std::pair<QString, qint64>> &before,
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

// The time on a processor of every thread of a process and of the processes it started (ms),
// by thread id, with the thread's name ("… (child)" for another process's).
using ThreadTimes = std::map<qint64, std::pair<QString, double>>;

inline void addThreads(qint64 pid, bool child, int depth, ThreadTimes &times)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const auto read = [&](const QString &thread, const char *file) {
        QFile f(tasks.filePath(thread) + QLatin1Char('/') + QLatin1String(file));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    for (const QString &thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString name = read(thread, "comm") + (child ? QStringLiteral(" (child)") : "");
        const double ms = read(thread, "schedstat").section(u' ', 0, 0).toDouble() / 1e6;
        times[thread.toLongLong()] = {name, ms};
        if (depth < 4)
            for (const QString &started : read(thread, "children").split(u' ', Qt::SkipEmptyParts))
                addThreads(started.toLongLong(), true, depth + 1, times);
    }
}

inline ThreadTimes threadTimes(qint64 pid)
{
    ThreadTimes times;
    if (pid > 0)
        addThreads(pid, false, 0, times);
    return times;
}

// The processor time each thread name took between two readings (ms).
using Busy = std::map<QString, double>;

inline Busy busyBetween(const ThreadTimes &before, const ThreadTimes &after)
{
    Busy busy;
    for (const auto &[thread, named] : after) {
        const auto earlier = before.find(thread);
        busy[named.first]
            += named.second - (earlier == before.end() ? 0.0 : earlier->second.second);
    }
    return busy;
}

// The busiest thread names over `runs` dictations: their mean processor time per dictation.
inline QString busiest(const Busy &sum, int runs)
{
    std::vector<std::pair<double, QString>> ranked;
    for (const auto &[name, ms] : sum)
        ranked.push_back({ms / std::max(1, runs), name});
    std::sort(ranked.rbegin(), ranked.rend());
    QStringList parts;
    for (size_t i = 0; i < ranked.size() && i < 10 && ranked[i].first >= 0.5; ++i)
        parts << QStringLiteral("%1 %2").arg(ranked[i].second).arg(ranked[i].first, 0, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

inline void addBusy(Busy &sum, const Busy &run)
{
    for (const auto &[name, ms] : run)
        sum[name] += ms;
}
