// Load and append on a full history of 200 records; prints the median and worst time of each,
// and the time of the atomic file replacement alone, which every rewrite pays.
#include "SampleRecords.h"
#include "Store/HistoryStore.h"
#include "Support/Files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

void report(const char *name, int runs, const std::function<void()> &operation)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        operation();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %7.3f ms   worst %7.3f ms   (%d runs)\n", name, ms[ms.size() / 2],
                ms.back(), runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    for (int i = 0; i < HistoryStore::limit; ++i)
        store.append(sampleRecord(i));
    std::printf("history of %lld records, file %lld bytes\n",
                static_cast<long long>(store.load().size()),
                static_cast<long long>(QFileInfo(store.fileURL()).size()));

    int next = HistoryStore::limit;
    report("load (200 records)", 50, [&] { (void)store.load(); });
    report("append (200 records)", 50, [&] { store.append(sampleRecord(next++)); });
    store.setRetention(HistoryRetention::week);
    report("append under 7 days", 50, [&] { store.append(sampleRecord(next++)); });
    const QUuid id = store.load().first().id;
    report("markWrong", 50, [&] { store.markWrong(id); });
    // The share of the disk: replacing a file of the same size atomically (synced to disk).
    const QByteArray bytes = Files::read(store.fileURL()).value_or(QByteArray());
    const QString other = dir.filePath(QStringLiteral("copy.jsonl"));
    report("atomic write alone", 50, [&] { Files::writeAtomically(other, bytes); });
    return 0;
}
