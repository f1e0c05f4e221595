/*
 * Keeps the processors busy with endless shell loops in child processes. All of them are started
 * before any is waited for, and all are killed before any is waited for, so the waits overlap.
 */
#include "BusyMachine.h"

#include <QThread>
#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

BusyMachine::BusyMachine()
{
    const int processors = std::max(1, QThread::idealThreadCount());
    for (int i = 0; i < processors; ++i) {
        auto spinner = std::make_unique<QProcess>();
        spinner->setProcessChannelMode(QProcess::ForwardedChannels);
        // A test that is killed (its time ran out) takes its spinners with it.
        spinner->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        spinner->start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        m_spinners.push_back(std::move(spinner));
    }
    // A spinner that fails to start is not reported here; spinning() counts only those that run.
    for (const auto &spinner : m_spinners)
        spinner->waitForStarted(5000);
}

BusyMachine::~BusyMachine()
{
    for (const auto &spinner : m_spinners)
        spinner->kill();
    for (const auto &spinner : m_spinners)
        spinner->waitForFinished(5000);
}

int BusyMachine::spinning() const
{
    return int(std::count_if(m_spinners.cbegin(), m_spinners.cend(), [](const auto &spinner) {
        return spinner->state() == QProcess::Running;
    }));
}
