// Every store on a real disk that runs full: earlier records stay whole, the user is told once,
// and what could not be written reaches the disk with the first write after room is made.

#include "Account/SyncBase.h"
#include "Learning/VoiceLabStore.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Store/SaveProblems.h"
#include "Store/SettingsStore.h"
#include "Support/Files.h"
#include "Support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

QStringList names(int from, int to)
{
    QStringList result;
    for (int n = from; n <= to; ++n)
        result.append(QStringLiteral("entry%1").arg(n));
    return result;
}

// One store under test: `write` keeps one more named entry (and may fail quietly or throw, as the
// store does), `onDisk` reads what a fresh reader of the folder finds, `held` what the running
// store gives (nothing when it keeps no state of its own).
struct Store
{
    std::function<void(const QString &name)> write;
    std::function<QStringList()> onDisk;
    std::function<std::optional<QStringList>()> held;
    // Entries the store hands back to its caller with an error rather than keep.
    bool refusesWhenFull = false;
    // Writes what the store holds unwritten, without a change (none: the store keeps nothing).
    std::function<void()> retry;
};

using StoreMaker = std::function<Store(const SmallDisk &disk)>;

Store history(const SmallDisk &disk)
{
    const QString folder = disk.path(QStringLiteral("Parlo"));
    auto store = std::make_shared<HistoryStore>(folder);
    const auto transcripts = [](const DictationRecords &records) {
        QStringList result;
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            result.append(it->transcript);
        return result;
    };
    return {[store](const QString &name) {
                DictationRecord record;
                record.id = QUuid::createUuid();
                record.date = QDateTime::currentDateTimeUtc();
                record.transcript = record.output = name;
                store->append(record);
            },
            [folder, transcripts] { return transcripts(HistoryStore(folder).load()); },
            [store, transcripts] { return transcripts(store->load()); }, false,
            [store] { store->savePending(); }};
}

// The history as a dictation writes it: on the stores' worker, waited for here.
Store historyOnTheWorker(const SmallDisk &disk)
{
    Store store = history(disk);
    const QString folder = disk.path(QStringLiteral("Parlo"));
    auto later = std::make_shared<HistoryStore>(folder);
    store.write = [later](const QString &name) {
        DictationRecord record;
        record.id = QUuid::createUuid();
        record.date = QDateTime::currentDateTimeUtc();
        record.transcript = record.output = name;
        later->appendLater(record);
        later->waitForWrites();
    };
    store.held = [later] {
        QStringList result;
        const DictationRecords records = later->load();
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            result.append(it->transcript);
        return std::optional(result);
    };
    store.retry = [later] { later->savePending(); };
    return store;
}

Store corrections(const SmallDisk &disk)
{
    const QString folder = disk.path(QStringLiteral("Parlo"));
    auto store = std::make_shared<CorrectionStore>(folder);
    const auto said = [](const Corrections &list) {
        QStringList result;
        for (const Correction &c : list)
            result.append(c.said);
        return result;
    };
    return {[store](const QString &name) {
                store->add(name, DictationMode::dictate, QStringLiteral("written"));
            },
            [folder, said] { return said(CorrectionStore(folder).load()); },
            [store, said] { return said(store->load()); }, false,
            [store] { store->savePending(); }};
}

Store settings(const SmallDisk &disk)
{
    const QString file = disk.path(QStringLiteral("com.brightfen.parlo.conf"));
    auto store
        = std::make_shared<SettingsStore>(std::make_shared<QSettings>(file, QSettings::IniFormat));
    return {[store](const QString &name) {
                TesselSettings next = store->load();
                next.dictionaryWords.append(name);
                store->save(next);
            },
            [file] {
                // Read from a copy: QSettings answers a second object on one file from memory.
                const QTemporaryDir copy;
                const QString path = copy.filePath(QStringLiteral("copy.conf"));
                QFile::copy(file, path);
                return SettingsStore(std::make_shared<QSettings>(path, QSettings::IniFormat))
                    .load()
                    .dictionaryWords;
            },
            [store] { return store->load().dictionaryWords; }, false,
            [store] { store->savePending(); }};
}

Store syncBase(const SmallDisk &disk)
{
    const QString folder = disk.path(QStringLiteral("Parlo"));
    Files::ensureFolder(folder);
    auto base = std::make_shared<SyncBase>();
    const auto words = [](const SyncBase &b) {
        QStringList result;
        for (const auto &[word, entry] : b.document.words)
            result.append(word);
        return result;
    };
    return {[base, folder](const QString &name) {
                base->document.words.emplace(name, SyncDocument::Entry<bool> {true, 1.0});
                ++base->version;
                base->save(folder);
            },
            [folder, words] {
                const std::optional<SyncBase> loaded = SyncBase::load(folder);
                return loaded ? words(*loaded) : QStringList {QStringLiteral("<no base>")};
            },
            [] { return std::nullopt; },
            false,
            {}};
}

Store voiceLab(const SmallDisk &disk)
{
    const QString folder = disk.path(QStringLiteral("VoiceLab"));
    auto store = std::make_shared<VoiceLabStore>(folder, QList<VoiceLabStore::Phrase> {});
    const auto phrases = [](const QList<AudioSubset::Clip> &clips) {
        QStringList result;
        for (const AudioSubset::Clip &clip : clips)
            result.append(clip.itemId);
        return result;
    };
    return {[store](const QString &name) {
                try {
                    store->save(std::vector<float>(1600, 0.25f),
                                {name, QStringLiteral("dictate"), QStringLiteral("a phrase")});
                } catch (const std::exception &) {
                    // Handed back to the voice lab, which shows it.
                }
            },
            [folder, phrases] {
                return phrases(VoiceLabStore(folder, QList<VoiceLabStore::Phrase> {}).clips());
            },
            [store, phrases] { return phrases(store->clips()); },
            true,
            {}};
}

class FullDisk : public ::testing::TestWithParam<std::pair<const char *, StoreMaker>>
{ };

TEST_P(FullDisk, KeepsEveryEarlierRecordSaysSoOnceAndCatchesUp)
{
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted()) << "a small tmpfs could not be mounted: "
                                << disk.error().toStdString();
    const Store store = GetParam().second(disk);
    QSignalSpy found(&SaveProblems::shared(), &SaveProblems::problemFound);
    QSignalSpy cleared(&SaveProblems::shared(), &SaveProblems::problemCleared);

    store.write(QStringLiteral("entry1"));
    store.write(QStringLiteral("entry2"));
    ASSERT_EQ(store.onDisk(), names(1, 2));
    EXPECT_EQ(found.count(), 0);

    ASSERT_TRUE(disk.fill());
    store.write(QStringLiteral("entry3"));
    store.write(QStringLiteral("entry4"));
    EXPECT_EQ(store.onDisk(), names(1, 2)) << "the earlier records must stay whole";
    EXPECT_EQ(
        QDir(disk.path()).entryList({QStringLiteral("*.previous")}, QDir::Files | QDir::Hidden),
        QStringList {})
        << "a failed save leaves no second name of the old file behind";
    ASSERT_EQ(found.count(), 1) << "told once, not at every failed save";
    EXPECT_TRUE(found.first().first().toString().contains(QStringLiteral("No space left")))
        << found.first().first().toString().toStdString();
    EXPECT_TRUE(SaveProblems::shared().problem());
    if (const auto held = store.held(); held && !store.refusesWhenFull) {
        EXPECT_EQ(*held, names(1, 4)) << "what could not be written is still there";
    }

    disk.makeRoom();
    store.write(QStringLiteral("entry5"));
    QStringList expected = names(1, 5);
    if (store.refusesWhenFull)
        expected = {QStringLiteral("entry1"), QStringLiteral("entry2"), QStringLiteral("entry5")};
    // The sync base's caller keeps the base; at this level each save is the whole base.
    EXPECT_EQ(store.onDisk(), expected);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_FALSE(SaveProblems::shared().problem());
    EXPECT_EQ(found.count(), 1);
}

// Once there is room again, what waited reaches the disk when the store is asked again, with no
// other change; asked again with nothing waiting, the store writes nothing.
class FullDiskRetry : public FullDisk
{ };

TEST_P(FullDiskRetry, CatchesUpWhenAskedAgainWithoutAnotherChange)
{
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted()) << "a small tmpfs could not be mounted: "
                                << disk.error().toStdString();
    const Store store = GetParam().second(disk);
    ASSERT_TRUE(store.retry);
    QSignalSpy cleared(&SaveProblems::shared(), &SaveProblems::problemCleared);
    store.write(QStringLiteral("entry1"));
    ASSERT_TRUE(disk.fill());
    store.write(QStringLiteral("entry2"));
    ASSERT_TRUE(SaveProblems::shared().problem());

    store.retry(); // still full
    EXPECT_EQ(store.onDisk(), names(1, 1));
    EXPECT_TRUE(SaveProblems::shared().problem());

    disk.makeRoom();
    store.retry();
    EXPECT_EQ(store.onDisk(), names(1, 2));
    EXPECT_FALSE(SaveProblems::shared().problem());
    EXPECT_EQ(cleared.count(), 1);
    store.retry();
    EXPECT_EQ(store.onDisk(), names(1, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FullDisk,
    ::testing::Values(std::pair<const char *, StoreMaker> {"History", history},
                      std::pair<const char *, StoreMaker> {"HistoryOnTheWorker",
                                                           historyOnTheWorker},
                      std::pair<const char *, StoreMaker> {"Corrections", corrections},
                      std::pair<const char *, StoreMaker> {"Settings", settings},
                      std::pair<const char *, StoreMaker> {"SyncBase", syncBase},
                      std::pair<const char *, StoreMaker> {"VoiceLab", voiceLab}),
    [](const auto &info) { return std::string(info.param.first); });

// The stores that keep what they could not write (the sync base is written again by its next
// run; the voice lab hands its recording back with the error).
INSTANTIATE_TEST_SUITE_P(
    Stores, FullDiskRetry,
    ::testing::Values(std::pair<const char *, StoreMaker> {"History", history},
                      std::pair<const char *, StoreMaker> {"HistoryOnTheWorker",
                                                           historyOnTheWorker},
                      std::pair<const char *, StoreMaker> {"Corrections", corrections},
                      std::pair<const char *, StoreMaker> {"Settings", settings}),
    [](const auto &info) { return std::string(info.param.first); });

TEST(FullDiskWriter, AFailedWriteNamesTheReasonAndLeavesNoTemporaryFile)
{
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted()) << "a small tmpfs could not be mounted: "
                                << disk.error().toStdString();
    const QString path = disk.path(QStringLiteral("file.json"));
    ASSERT_TRUE(Files::writeAtomically(path, "old contents"));
    ASSERT_TRUE(disk.fill());
    const Files::WriteResult written = Files::writeAtomically(path, QByteArray(20000, 'n'));
    EXPECT_FALSE(written);
    EXPECT_EQ(written.code, ENOSPC);
    EXPECT_EQ(written.reason, QString::fromLocal8Bit(::strerror(ENOSPC)));
    EXPECT_EQ(Files::read(path), QByteArray("old contents"));
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList {QStringLiteral("file.json"), QStringLiteral("filler")}));
}

} // namespace
