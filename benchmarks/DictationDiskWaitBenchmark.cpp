// The main thread's wait for the disk in one dictation's path, on a full history of 200 records:
// the crash journal written while the words wait for the formatter (before the paste, so it adds
// to the time from the key's release to the text), then, after the paste, the record added to
// the history, what the main thread asks the history then, and the journal removed.
//
// "synced" is how the application did it before: the journal written and synced, removed as the
// insertion starts; the history read, rewritten and synced on the main thread by
// `finishInsertion`. "worker" is how it does it now: the journal left to the system's cache and
// kept until History has the record; the history written and synced on the stores' worker, while
// the main thread asks whether the record is written yet (the crash journal, at the result) and,
// with the main window open, loads the history again (its home page, on the new last record).
// Both take the store's lock on what waits, which the worker holds only to take it and to mark
// what landed, never through its read, write and sync (a build that did shows the main thread
// waiting for the disk whenever it asks after the worker has begun).
//
// Each is timed quiet and beside another process that writes and syncs 1 MB at a time into the
// same folder, as a build or a download would. Prints the median and worst of each part.
#include "DiskWriter.h"
#include "SampleRecords.h"
#include "Store/HistoryStore.h"
#include "Support/Files.h"
#include "Support/Json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int dictations = 60;

struct Times
{
    std::vector<double> ms;
    void print(const char *part) const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("    %-28s median %7.2f ms   worst %7.2f ms\n", part, sorted[sorted.size() / 2],
                    sorted.back());
    }
};

struct Dictations
{
    Times beforePaste; // the journal: adds to release-to-text
    Times afterPaste; // the history and the journal's removal: the main thread busy meanwhile
    Times whole;
};

double millisecondsOf(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

enum class Way { synced, worker };

// What the main thread asks the history right after the record: the crash journal's question at
// once, the same after 1 ms of other work (the result's other listeners; the worker has begun by
// then), or the home page's reload first (the main window open).
enum class Asking { atOnce, later, homePage };

void otherWork(double ms)
{
    QElapsedTimer spin;
    spin.start();
    while (millisecondsOf(spin) < ms) { }
}

// One dictation's disk work on this thread, as the application's main thread does it.
void dictate(HistoryStore &history, const QString &journal, Way way, Asking asking, int i,
             Dictations &out)
{
    const DictationRecord record = sampleRecord(1000 + i);
    const QByteArray kept = JsonCoding::encode(Json(record));
    QElapsedTimer timer;
    timer.start();
    if (way == Way::synced) {
        Files::writeAtomically(journal, kept, Files::privateFile, Files::Lasting::pastPowerLoss);
        QFile::remove(journal); // at the start of the insertion
    } else {
        Files::writeAtomically(journal, kept, Files::privateFile, Files::Lasting::pastProcessEnd);
    }
    const double journaled = millisecondsOf(timer);
    // The paste happens here.
    timer.restart();
    if (way == Way::synced)
        history.append(record);
    else
        history.appendLater(record);
    double after = 0;
    if (asking == Asking::later) {
        after = millisecondsOf(timer);
        otherWork(1); // not counted
        timer.restart();
    }
    if (asking == Asking::homePage)
        history.load();
    if (way == Way::worker) {
        // The crash journal at the result: the record not written yet, the journal waits.
        if (history.waitsUnwritten(record.id))
            static_cast<void>(history.writing());
        after += millisecondsOf(timer);
        // Meanwhile the main thread serves other events; then the journal goes.
        history.waitForWrites();
        timer.restart();
        if (!history.waitsUnwritten(record.id))
            QFile::remove(journal);
    }
    after += millisecondsOf(timer);
    out.beforePaste.ms.push_back(journaled);
    out.afterPaste.ms.push_back(after);
    out.whole.ms.push_back(journaled + after);
}

Dictations run(const QString &folder, Way way, Asking asking)
{
    HistoryStore history(folder);
    for (int i = 0; i < HistoryStore::limit; ++i)
        history.appendLater(sampleRecord(i));
    history.flush();
    const QString journal = QDir(folder).filePath(QStringLiteral("dictation-under-way.json"));
    Dictations times;
    for (int i = 0; i < dictations; ++i) {
        dictate(history, journal, way, asking, i, times);
        // The worker's write ends before the next dictation, as dictations come seconds apart.
        history.waitForWrites();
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
    std::printf("main-thread time of one dictation's journal and history work, %d dictations\n",
                dictations);
    struct Case
    {
        Way way;
        Asking asking;
        const char *name;
    };
    const Case cases[] = {
        {Way::synced, Asking::atOnce, "synced"},
        {Way::worker, Asking::atOnce, "worker, the journal asks at once"},
        {Way::worker, Asking::later, "worker, the journal asks 1 ms later"},
        {Way::synced, Asking::homePage, "synced, main window open"},
        {Way::worker, Asking::homePage, "worker, main window open"},
    };
    int n = 0;
    for (const bool busy : {false, true}) {
        for (const Case &each : cases) {
            const QString folder = dir.filePath(QString::number(++n));
            QDir().mkpath(folder);
            std::unique_ptr<DiskWriter> writer;
            if (busy)
                writer = std::make_unique<DiskWriter>(dir.path());
            const Dictations times = run(folder, each.way, each.asking);
            writer.reset();
            std::printf("%s, %s:\n", each.name, busy ? "beside an fsync writer" : "quiet");
            times.beforePaste.print("before the paste (journal)");
            times.afterPaste.print("after the paste (history)");
            times.whole.print("in all");
            std::fflush(stdout);
        }
    }
    return 0;
}
