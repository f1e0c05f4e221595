// How long the real executable takes from its launch to its first window and to ready, and what
// `--version` costs. Run it in the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/StartUpBenchmark [RUNS] [PARLO]
// Each run starts PARLO (default: the build's own) in private folders, setup done and no
// account, as started by hand. First window: a top-level window of that process is viewable
// (window manager's client list, _NET_WM_PID). Ready: after the first window, the process and
// its children used under 10% of one processor for 500 ms (the start's work has settled). Then
// SIGTERM, and the time until the process has ended. `--version`: processor time (user + system
// of the process and its children) and wall time. With BUSY=1 in the environment, one spinning
// process per processor this benchmark may use runs meanwhile. With HISTORY_MB=N, each run starts
// with a history file of N MB of valid records (as the store's limit allows up to 256).
#include "Store/SettingsStore.h"
#include "Support/BusyMachine.h"
#include "Support/LongHistory.h"
#include "Support/TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

QProcessEnvironment privateHome(const QTemporaryDir &root)
{
    QProcessEnvironment env = privateHomeEnvironment(root);
    TesselSettings settings;
    settings.hasCompletedOnboarding = true;
    SettingsStore(std::make_shared<QSettings>(env.value(QStringLiteral("XDG_CONFIG_HOME"))
                                                  + QStringLiteral("/com.brightfen.parlo.conf"),
                                              QSettings::IniFormat))
        .save(settings);
    return env;
}

// Whether a viewable client window belongs to `pid`.
bool hasWindow(Display *display, qint64 pid)
{
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW,
                           &type, &format, &count, &after, &data)
            == Success
        && data) {
        const auto *windows = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            unsigned char *owner = nullptr;
            unsigned long n, rest;
            if (XGetWindowProperty(display, Window(windows[i]), wmPid, 0, 1, False, XA_CARDINAL,
                                   &type, &format, &n, &rest, &owner)
                    == Success
                && owner && n == 1) {
                XWindowAttributes attributes;
                found = *reinterpret_cast<const unsigned long *>(owner) == quint64(pid)
                    && XGetWindowAttributes(display, Window(windows[i]), &attributes)
                    && attributes.map_state == IsViewable;
            }
            if (owner)
                XFree(owner);
        }
    }
    if (data)
        XFree(data);
    return found;
}

// Processor time in clock ticks of `pid` and of its direct children, from /proc.
long long cpuTicks(qint64 pid)
{
    long long total = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 other = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 13)
            continue;
        if (other == pid || rest.at(1).toLongLong() == pid)
            total += rest.at(11).toLongLong() + rest.at(12).toLongLong();
    }
    return total;
}

struct Run
{
    std::optional<double> firstWindow, ready, ended;
};

Run startOnce(const QString &program, Display *display)
{
    QTemporaryDir root;
    QProcess parlo;
    const QProcessEnvironment environment = privateHome(root);
    if (const int megabytes = qEnvironmentVariableIntValue("HISTORY_MB"); megabytes > 0)
        LongHistory::write(environment.value(QStringLiteral("PARLO_DATA_DIR"))
                               + QStringLiteral("/history.jsonl"),
                           qint64(megabytes) << 20, QDateTime::currentDateTimeUtc().addSecs(-60));
    parlo.setProcessEnvironment(environment);
    parlo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    parlo.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    parlo.start(program, {});
    Run run;
    if (!parlo.waitForStarted(10000))
        return run;
    const qint64 pid = parlo.processId();
    while (clock.elapsed() < 120000 && parlo.state() == QProcess::Running) {
        if (hasWindow(display, pid)) {
            run.firstWindow = clock.elapsed() / 1000.0;
            break;
        }
        QThread::msleep(10);
    }
    const long long hz = sysconf(_SC_CLK_TCK);
    while (run.firstWindow && clock.elapsed() < 120000 && parlo.state() == QProcess::Running) {
        const qint64 from = clock.elapsed();
        const long long before = cpuTicks(pid);
        QThread::msleep(500);
        const double used = double(cpuTicks(pid) - before) / hz;
        if (used < 0.05) { // under 10% of a processor over the half second
            run.ready = from / 1000.0;
            break;
        }
    }
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(pid), SIGTERM);
    if (parlo.waitForFinished(20000))
        run.ended = ending.elapsed() / 1000.0;
    else
        parlo.kill();
    parlo.waitForFinished(5000);
    return run;
}

void versionCost(const QString &program)
{
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(qPrintable(program), "parlo", "--version", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
    std::printf("--version: %.2f s processor, %.2f s wall\n", cpu, wall.elapsed() / 1000.0);
}

QString seconds(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'f', 2) + QStringLiteral(" s") : QStringLiteral("-");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int runs = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 3;
    const QString program
        = arguments.size() > 2 ? arguments.at(2) : QStringLiteral(PARLO_BINARY_DIR "/App/parlo");
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "StartUpBenchmark: no X display (run it in the headless desktop)\n");
        return 1;
    }
    std::unique_ptr<BusyMachine> busy;
    if (qEnvironmentVariable("BUSY") == QLatin1String("1"))
        busy = std::make_unique<BusyMachine>();
    for (int i = 0; i < 3; ++i)
        versionCost(program);
    for (int i = 0; i < runs; ++i) {
        const Run run = startOnce(program, display);
        std::printf("start %d: first window %s, ready %s, SIGTERM to end %s\n", i + 1,
                    qPrintable(seconds(run.firstWindow)), qPrintable(seconds(run.ready)),
                    qPrintable(seconds(run.ended)));
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
