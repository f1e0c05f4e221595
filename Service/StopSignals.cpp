#include "StopSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// A hang-up (the terminal closed), SIGUSR1 and SIGUSR2 end the service as SIGTERM does: drained,
// the socket removed (by default they would kill it and leave the socket behind).
constexpr int stopping[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};

void onSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
}

} // namespace

StopSignals::StopSignals(std::function<void(int)> stop, QObject *parent)
    : QObject(parent), m_stop(std::move(stop))
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (m_stopped)
                continue;
            m_stopped = true;
            m_stop(number);
        }
    });
    struct sigaction action
    { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : stopping)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    struct sigaction action
    { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : stopping)
        ::sigaction(signal, &action, nullptr);
}
