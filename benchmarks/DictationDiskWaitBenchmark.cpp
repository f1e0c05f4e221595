// The main thread's wait for the disk in one dictation's path: the crash journal written while
// the words wait for the formatter, then the record added to a full history of 200 records and
// the journal removed. "Synced" is how the application did it before (the journal synced, the
// history read, rewritten and synced on the main thread); "worker" is how it does it now (the
// journal left to the system's cache, the history written and synced on the stores' worker).
// Each is timed quiet and beside another process that writes and syncs 1 MB at a time into the
// same folder, as a build or a download would. Prints the median and worst of each.
#include "SampleRecords.h"
#include "Store/HistoryStore.h"
#include "Store/StoresWorker.h"
#include "Support/Files.h"
#include "Support/Json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int dictations = 60;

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

private:
    pid_t m_pid = -1;
};

struct Times
{
    std::vector<double> ms;
    void print(const char *name)
    {
        std::sort(ms.begin(), ms.end());
        std::printf("%-34s median %7.2f ms   worst %7.2f ms   (%zu dictations)\n", name,
                    ms[ms.size() / 2], ms.back(), ms.size());
    }
};

// One dictation's disk work on this thread, the way `onWorker` says.
Times run(const QString &folder, bool onWorker)
{
    HistoryStore history(folder);
    for (int i = 0; i < HistoryStore::limit; ++i)
        history.appendLater(sampleRecord(i));
    history.flush();
    const QString journal = QDir(folder).filePath(QStringLiteral("dictation-under-way.json"));
    const Files::Lasting lasting
        = onWorker ? Files::Lasting::pastProcessEnd : Files::Lasting::pastPowerLoss;
    Times times;
    for (int i = 0; i < dictations; ++i) {
        const DictationRecord record = sampleRecord(1000 + i);
        const QByteArray kept = JsonCoding::encode(Json(record));
        QElapsedTimer timer;
        timer.start();
        Files::writeAtomically(journal, kept, Files::privateFile, lasting);
        if (onWorker)
            history.appendLater(record);
        else
            history.append(record);
        double elapsed = timer.nsecsElapsed() / 1e6;
        // The journal goes once the record is written; the wait for the worker is not the main
        // thread's (it goes on with the next event meanwhile).
        history.waitForWrites();
        timer.restart();
        QFile::remove(journal);
        elapsed += timer.nsecsElapsed() / 1e6;
        times.ms.push_back(elapsed);
        // Dictations come seconds apart.
        ::usleep(50000);
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // On a disk, not in memory: a tmpfs syncs nothing.
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/.parlo-disk-wait-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no folder for the benchmark in the home folder\n");
        return 1;
    }
    std::printf("main-thread time of one dictation's journal and history writes\n");
    for (const bool busy : {false, true}) {
        for (const bool onWorker : {false, true}) {
            const QString folder = dir.filePath(QStringLiteral("%1-%2").arg(busy).arg(onWorker));
            QDir().mkpath(folder);
            std::optional<DiskWriter> writer;
            if (busy)
                writer.emplace(dir.path());
            Times times = run(folder, onWorker);
            writer.reset();
            times.print(busy ? (onWorker ? "worker, beside an fsync writer"
                                         : "synced, beside an fsync writer")
                             : (onWorker ? "worker, quiet" : "synced, quiet"));
        }
    }
    return 0;
}
