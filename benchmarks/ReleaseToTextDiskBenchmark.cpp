// From the key's release to the call of the inserter through the real dictation controller and
// the application's real crash journal, with a full history of 200 records in a folder of the home
// folder (a real disk, not a tmpfs), quiet and beside another process that writes and syncs 1 MB
// blocks into the same folder. The recogniser, formatter and inserter are the tests' doubles that
// answer at once, so what the disk costs the main thread before the paste is not hidden behind a
// formatter's answer: this is the release-to-text time with a formatter that answers at once.
#include "ControllerBench.h"
#include "DiskWriter.h"
#include "Model/CrashJournal.h"
#include "SampleRecords.h"

#include <QDir>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int dictations = 40;

void print(const char *name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-24s median %7.2f ms   90th %7.2f ms   worst %7.2f ms   (%zu dictations)\n", name,
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
    std::fflush(stdout);
}

// The release-to-insertion times of `count` dictations, seconds apart as a user's are.
std::optional<std::vector<double>> dictate(ControllerBench &bench, int count)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const std::optional<double> taken = bench.dictation();
        if (!taken)
            return std::nullopt;
        ms.push_back(*taken);
        // The history's write of this dictation ends meanwhile, wherever it runs.
        ::usleep(100000);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // On a disk, not in memory: a tmpfs syncs nothing.
    ControllerBench bench(QDir::homePath() + QStringLiteral("/.parlo-release-XXXXXX"));
    if (!bench.folder->isValid()) {
        std::fprintf(stderr, "no folder for the benchmark in the home folder\n");
        return 1;
    }
    for (int i = 0; i < HistoryStore::limit; ++i)
        bench.history->append(sampleRecord(i));
    // As the application follows its controller: the journal in the data folder.
    CrashJournal journal(*bench.controller, bench.history, bench.folder->path());
    journal.begin();
    if (!dictate(bench, 3)) { // warm-up: KaTeX, word lists, pools
        std::printf("the dictation did not reach the inserter\n");
        return 1;
    }
    std::printf(
        "key release to insertion call, 8 s recording, crash journal and history on disk\n");
    for (int round = 0; round < 2; ++round) {
        for (const bool busy : {false, true}) {
            std::unique_ptr<DiskWriter> writer;
            if (busy)
                writer = std::make_unique<DiskWriter>(bench.folder->path());
            const std::optional<std::vector<double>> ms = dictate(bench, dictations);
            if (!ms)
                return 1;
            print(busy ? "beside an fsync writer" : "quiet", *ms);
        }
    }
    journal.end();
    return 0;
}
