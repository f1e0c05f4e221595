#pragma once

// Another process that writes and syncs to the disk, as a build or a download would, for the
// benchmarks that time the disk in a dictation's path.

#include <QDir>
#include <QFile>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Another process that writes and syncs 1 MB blocks into `folder` until it is stopped.
class DiskWriter
{
public:
    explicit DiskWriter(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("other")));
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const std::vector<char> block(1 << 20, 'w');
        for (int round = 0;; ++round) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            for (int i = 0; i < 16 && fd >= 0; ++i) {
                if (::write(fd, block.data(), block.size()) < 0)
                    break;
                ::fsync(fd);
            }
            ::close(fd);
        }
    }
    ~DiskWriter()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

private:
    pid_t m_pid = -1;
};
