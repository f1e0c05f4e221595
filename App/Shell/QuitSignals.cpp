#include "Shell/QuitSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
// Wakes the watchdog: 1 when a signal came, 0 when the quit needs it no more.
int watchdogPipe[2] = {-1, -1};
std::atomic<int> signalsSeen = 0;
// CLOCK_MONOTONIC nanoseconds of the first signal.
std::atomic<int64_t> signalledAtNs = 0;
// What QuitSignals::extend added to the orderly limit.
std::atomic<int> extendedMs = 0;

int64_t monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int limitMs()
{
    return QuitSignals::orderlyLimitMs + extendedMs.load();
}
const int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The log line of an end cut short, written whole with one system call: the main thread may hold
// the logging's locks, or be the reason for the cut.
void sayCutShort(const char *line, size_t length)
{
    // Never held by a reader that does not read: the process is ending either way.
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (flags >= 0)
        ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
}

template<size_t N> void sayCutShort(const char (&line)[N])
{
    sayCutShort(line, N - 1);
}

// Only async-signal-safe work here: bytes into the pipes, or the immediate end.
void onSignal(int)
{
    if (signalsSeen.fetch_add(1) > 0) {
        sayCutShort("parlo.app.shell: A second signal to quit came; Parlo ended at once, "
                    "without the rest of its quit.\n");
        ::_exit(QuitSignals::cutShortStatus);
    }
    signalledAtNs = monotonicNs();
    const char byte = 1;
    [[maybe_unused]] const ssize_t toLoop = ::write(signalPipe[0], &byte, 1);
    [[maybe_unused]] const ssize_t toWatchdog = ::write(watchdogPipe[0], &byte, 1);
}

// The built-in service is this process's child: cut short, the process takes it along at once
// rather than leave it the time its own orderly end takes.
void endServiceChildren()
{
    const pid_t self = ::getpid();
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &entry : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(processes.filePath(entry + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces; read from the last ')'.
        const QByteArray line = stat.read(4096);
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toInt() == self
            && line.mid(open + 1, close - open - 1) == "parlo-service")
            ::kill(pid, SIGKILL);
    }
}

void watch(int fd)
{
    char byte = 0;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) { }
    if (byte != 1)
        return;
    // Asked to end: the process has its limit to do so, wherever its main thread is. The limit
    // may be extended meanwhile, so the wait is taken in short steps.
    pollfd never {-1, 0, 0};
    for (int left = QuitSignals::remainingMs(); left > 0; left = QuitSignals::remainingMs())
        ::poll(&never, 0, std::min(left, 50));
    endServiceChildren();
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     "parlo.app.shell: Parlo's quit took longer than %d ms; it was "
                                     "cut short there, and the rest of it did not run.\n",
                                     limitMs());
    sayCutShort(line, size_t(std::clamp(length, 0, int(sizeof line) - 1)));
    ::_exit(QuitSignals::cutShortStatus);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, watchdogPipe) != 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    signalsSeen = 0;
    m_watchdog = std::thread(watch, watchdogPipe[1]);
    m_notifier = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [] {
        char byte;
        while (::read(signalPipe[1], &byte, 1) > 0) { }
        QCoreApplication::quit();
    });
    struct sigaction action
    { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

int QuitSignals::remainingMs()
{
    const int limit = limitMs();
    if (signalsSeen == 0)
        return limit;
    const int64_t elapsedMs = (monotonicNs() - signalledAtNs) / 1'000'000;
    return int(std::clamp<int64_t>(limit - elapsedMs, 0, limit));
}

void QuitSignals::extend(int ms)
{
    int none = 0;
    extendedMs.compare_exchange_strong(none, std::max(0, ms));
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (const int signal : quitSignals)
        std::signal(signal, SIG_DFL);
    m_notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    if (signalsSeen > 0) {
        // The rest of the end (the application object, the worker pools) stays under the limit.
        m_watchdog.detach();
        return;
    }
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = ::write(watchdogPipe[0], &stop, 1);
    m_watchdog.join();
    ::close(watchdogPipe[0]);
    ::close(watchdogPipe[1]);
    watchdogPipe[0] = watchdogPipe[1] = -1;
}
