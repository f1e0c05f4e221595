// What the next start finds after Parlo ended without quitting: the journal of the dictation
// under way and the run's marker, as real files in the data folder.

#include "AppModelFixture.h"

#include "Model/CrashJournal.h"
#include "Model/PendingSaves.h"
#include "Model/Presenter.h"
#include "Store/DamageNotices.h"
#include "Store/HistoryStore.h"
#include "Store/SaveProblems.h"
#include "Store/StoresWorker.h"
#include "Support/FakeFormatter.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <sys/stat.h>

namespace {

class AppModelCrash : public AppModelFixture
{
protected:
    // Every start is signed in, so a press records.
    AppModelCrash() { storeSignedIn(); }

    QString dataFile(const QString &name) const
    {
        const QDir data(dataDirectory.value_or(folder.filePath(QStringLiteral("data"))));
        return name.isEmpty() ? data.path() : data.filePath(name);
    }
    QString journal() const { return dataFile(CrashJournal::journalName); }
    QString marker() const { return dataFile(CrashJournal::markerName); }

    // Parlo ends at once: the files stay as they are on the disk, whatever the model's
    // orderly destruction in this test does.
    void endUnexpectedly()
    {
        std::vector<std::pair<QString, QByteArray>> left;
        for (const QString &path : {journal(), marker()})
            if (const auto data = Files::read(path))
                left.emplace_back(path, *data);
        model.reset();
        VirtualClock::settle();
        for (const auto &[path, data] : left)
            ASSERT_TRUE(Files::writeAtomically(path, data));
    }

    // What the stores' worker was given is written, and what follows it on this thread has run.
    static void storesWritten()
    {
        StoresWorker::pool().waitForDone();
        VirtualClock::settle();
    }

    DictationRecords stored() const { return HistoryStore(dataFile({})).load(); }
};

// The journal exists, owner-only, while the words wait for the formatter, and goes once they
// are in place; the marker stays for the whole run and goes when Parlo quits.
TEST_F(AppModelCrash, TheJournalHoldsTheDictationOnlyWhileItsWordsWait)
{
    make();
    model->launch();
    EXPECT_TRUE(QFile::exists(marker()));
    EXPECT_FALSE(QFile::exists(journal()));

    const QString words = QStringLiteral("ship the parcel on monday");
    formatHeld(words);
    ASSERT_TRUE(QFile::exists(journal()));
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther;
    EXPECT_FALSE(QFileInfo(journal()).permissions() & others) << "open to others";
    EXPECT_FALSE(QFileInfo(marker()).permissions() & others) << "open to others";
    const DictationRecord journaled
        = JsonCoding::decode(*Files::read(journal())).get<DictationRecord>();
    EXPECT_EQ(journaled.transcript, words);

    letFormattingGo();
    ASSERT_EQ(inserter->log.size(), 1);
    storesWritten();
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_TRUE(QFile::exists(marker()));

    // A dictation kept at quit leaves no journal either, and a quit no marker.
    formatHeld(words);
    EXPECT_TRUE(QFile::exists(journal()));
    model->keepDictationAtQuit(0);
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_FALSE(QFile::exists(marker()));
}

// Ended while the formatter held the words: the next start keeps them in the history as plain
// text with a true note and says so once; the start after a quit says nothing of it.
TEST_F(AppModelCrash, ADictationUnderWayIsKeptAndSaidOnceAtTheNextStart)
{
    make();
    model->launch();
    const QString words = QStringLiteral("ship the parcel on monday");
    formatHeld(words);
    endUnexpectedly();

    make();
    model->launch();
    EXPECT_EQ(model->presenter().barMessage(), CrashJournal::message(true, true));
    const DictationRecords kept = stored();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().transcript, words);
    EXPECT_EQ(kept.first().output, QStringLiteral("Ship the parcel on monday."));
    EXPECT_EQ(kept.first().note, CrashJournal::note());
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_TRUE(QFile::exists(marker())); // this run's

    model->keepDictationAtQuit(0);
    make();
    model->launch();
    EXPECT_NE(model->presenter().barMessage(), CrashJournal::message(true, true));
    EXPECT_NE(model->presenter().barMessage(), CrashJournal::message(true, false));
    EXPECT_EQ(HistoryStore(folder.filePath(QStringLiteral("data"))).load().size(), 1);
}

// Ended with nothing under way: the next start says Parlo ended unexpectedly, and keeps
// nothing. A journal that cannot be read is said the same way, and removed.
TEST_F(AppModelCrash, AnEndWithNothingUnderWayOrAnUnreadableJournalIsSaid)
{
    make();
    model->launch();
    endUnexpectedly();
    make();
    model->launch();
    EXPECT_EQ(model->presenter().barMessage(), CrashJournal::message(true, false));

    endUnexpectedly();
    ASSERT_TRUE(Files::writeAtomically(journal(), QByteArray("{\"transcript\": ")));
    make();
    model->launch();
    EXPECT_EQ(model->presenter().barMessage(), CrashJournal::message(true, false));
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_TRUE(HistoryStore(folder.filePath(QStringLiteral("data"))).load().isEmpty());
}

// The record of a dictation reaches the history's file on the stores' worker; until it is there
// the journal keeps the words, and a start after an end at that moment keeps them once.
TEST_F(AppModelCrash, TheJournalGoesOnlyOnceTheRecordIsInTheHistorysFile)
{
    make();
    model->launch();
    storesWritten();
    // The worker is held busy, as by a slow disk.
    QSemaphore release;
    StoresWorker::pool().start([&release] { release.acquire(); });
    // A failed check ends the test early: the worker must not wait on a semaphore gone.
    auto unhold = qScopeGuard([&] {
        release.release();
        storesWritten();
    });
    formatHeld(QStringLiteral("ship the parcel on monday"));
    letFormattingGo();
    ASSERT_EQ(inserter->log.size(), 1);
    ASSERT_EQ(controller().state().kind(), DictationState::Kind::result);
    EXPECT_TRUE(QFile::exists(journal())) << "removed before the record was written";
    EXPECT_TRUE(stored().isEmpty());
    ASSERT_EQ(model->history()->load().size(), 1); // shown meanwhile

    unhold.dismiss();
    release.release();
    storesWritten();
    EXPECT_FALSE(QFile::exists(journal()));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().transcript, QStringLiteral("ship the parcel on monday"));
    EXPECT_NE(stored().first().note, CrashJournal::note());
}

// A write of the history under way when the result comes (an earlier record's, held inside its
// file work as by a slow disk) holds neither the result nor the journal's question on the main
// thread; the journal goes once the worker has written this dictation's record too.
TEST_F(AppModelCrash, AWriteUnderWayHoldsNeitherTheResultNorTheJournalsQuestion)
{
    make();
    model->launch();
    storesWritten();
    const std::shared_ptr<HistoryStore> history = model->history();
    QSemaphore inside;
    QSemaphore release;
    history->setInsideWrite([&] {
        inside.release();
        release.acquire();
    });
    const auto unhold = qScopeGuard([&] {
        release.release(1000);
        storesWritten();
        history->setInsideWrite({});
    });
    DictationRecord earlier;
    earlier.id = QUuid::createUuid();
    earlier.date = clock->date();
    earlier.transcript = earlier.output = QStringLiteral("an earlier dictation");
    history->appendLater(earlier);
    inside.acquire(); // the worker is inside its write of the earlier record

    formatHeld(QStringLiteral("ship the parcel on monday"));
    clock->advance(61);
    VirtualClock::settle();
    ASSERT_EQ(inserter->log.size(), 1);
    ASSERT_EQ(controller().state().kind(), DictationState::Kind::result);
    EXPECT_TRUE(QFile::exists(journal())) << "removed before the record was written";
    EXPECT_EQ(history->load().size(), 2); // both shown meanwhile

    release.release(1000);
    storesWritten();
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_EQ(stored().size(), 2);
}

// The crash sentence says where the words are and stays on the bar and in the model until the
// user dismisses it, whatever the clock, other messages or a tap elsewhere do; a click on it
// dismisses it and starts no dictation.
TEST_F(AppModelCrash, TheCrashSentenceStaysUntilTheUserDismissesIt)
{
    make();
    model->launch();
    formatHeld(QStringLiteral("ship the parcel on monday"));
    endUnexpectedly();
    make();
    model->launch();
    Presenter &presenter = model->presenter();
    const QString sentence = CrashJournal::message(true, true);
    EXPECT_TRUE(sentence.contains(QStringLiteral("History")));
    EXPECT_EQ(presenter.notice(), sentence);
    EXPECT_EQ(presenter.barMessage(), sentence);

    clock->advance(Presenter::barMessageSeconds + 3600);
    VirtualClock::settle();
    EXPECT_EQ(presenter.barMessage(), sentence) << "gone by the clock";

    // A message of its own shows for its time, then the sentence comes back with its symbol.
    presenter.flashOnBar(QStringLiteral("Added Orvina to your dictionary"),
                         QStringLiteral("character.book.closed.fill"));
    EXPECT_EQ(presenter.barMessage(), QStringLiteral("Added Orvina to your dictionary"));
    EXPECT_EQ(presenter.notice(), sentence);
    clock->advance(Presenter::barMessageSeconds);
    VirtualClock::settle();
    EXPECT_EQ(presenter.barMessage(), sentence);
    EXPECT_EQ(presenter.barSymbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(presenter.notice(), sentence);

    const int startsBefore = recorder->starts;
    presenter.pillTapped();
    VirtualClock::settle();
    EXPECT_EQ(presenter.notice(), std::nullopt);
    EXPECT_EQ(presenter.barMessage(), std::nullopt);
    EXPECT_EQ(recorder->starts, startsBefore) << "the click started a dictation";

    model->keepDictationAtQuit(0);
    make();
    model->launch();
    EXPECT_EQ(model->presenter().notice(), std::nullopt);
}

// Ended while the words waited, then started again on a disk with no room left: the dictation is
// shown in the history and the sentence says so, while its journal stays until the record is on
// the disk (a second start still keeps it, once); with room again the history's retry writes it
// and the journal goes.
TEST_F(AppModelCrash, OnAFullDiskTheJournalStaysUntilTheHistoryHasTheRecord)
{
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted()) << disk.error().toStdString();
    dataDirectory = disk.path(QStringLiteral("data"));
    make();
    model->launch();
    const QString words = QStringLiteral("ship the parcel on monday");
    formatHeld(words);
    endUnexpectedly();
    ASSERT_TRUE(disk.fill());

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        make();
        model->launch();
        storesWritten();
        EXPECT_EQ(model->presenter().notice(), CrashJournal::message(true, true));
        const DictationRecords shown = model->history()->load();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first().transcript, words);
        EXPECT_TRUE(stored().isEmpty());
        EXPECT_TRUE(QFile::exists(journal())) << "the only copy on the disk went";
        // Ended again before there is room: nothing of the run touches the files.
        model.reset();
        VirtualClock::settle();
    }

    make();
    model->launch();
    storesWritten();
    disk.makeRoom();
    clock->advance(PendingSaves::retrySeconds);
    VirtualClock::settle();
    storesWritten();
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().transcript, words);
    EXPECT_FALSE(QFile::exists(journal()));
    // The model goes before its disk does.
    model.reset();
    VirtualClock::settle();
}

// A quit on a disk with no room cannot write the dictation under way to the history: its journal
// stays, and the next start keeps the words once and says the quit could not save them.
TEST_F(AppModelCrash, AQuitOnAFullDiskLeavesTheJournalForTheNextStart)
{
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted()) << disk.error().toStdString();
    dataDirectory = disk.path(QStringLiteral("data"));
    make();
    model->launch();
    storesWritten();
    const QString words = QStringLiteral("ship the parcel on monday");
    formatHeld(words);
    ASSERT_TRUE(QFile::exists(journal()));
    ASSERT_TRUE(disk.fill());
    model->keepDictationAtQuit(0);
    EXPECT_TRUE(QFile::exists(journal())) << "the only copy on the disk went";
    model.reset();
    VirtualClock::settle();

    disk.makeRoom();
    make();
    model->launch();
    storesWritten();
    EXPECT_EQ(model->presenter().notice(), CrashJournal::message(false, true));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().transcript, words);
    EXPECT_EQ(stored().first().note, CrashJournal::note(false));
    EXPECT_FALSE(QFile::exists(journal()));
    model.reset();
    VirtualClock::settle();
}

// A folder, a FIFO or a link in place of the marker or the journal is moved aside once, with a
// sentence naming it; the start after that is an ordinary one and says nothing of a crash.
TEST_F(AppModelCrash, WhatIsNotAFileOfTheUserIsMovedAsideOnceWithASentence)
{
    const auto makeFolder = [](const QString &path) { return QDir().mkpath(path); };
    const auto makeFifo = [](const QString &path) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    const auto makeLink = [this](const QString &path) {
        QFile target(folder.filePath(QStringLiteral("elsewhere")));
        target.open(QIODevice::WriteOnly);
        target.close();
        return QFile::link(target.fileName(), path);
    };
    const struct
    {
        const char *name;
        std::function<bool(const QString &)> put;
    } kinds[] = {{"folder", makeFolder}, {"fifo", makeFifo}, {"link", makeLink}};
    for (const auto &kind : kinds) {
        for (const bool markerPlace : {true, false}) {
            SCOPED_TRACE(std::string(kind.name)
                         + (markerPlace ? " at the marker" : " at the journal"));
            model.reset();
            VirtualClock::settle();
            QDir(dataFile({})).removeRecursively();
            QDir().mkpath(dataFile({}));
            const QString place = markerPlace ? marker() : journal();
            ASSERT_TRUE(kind.put(place));
            DamageNotices::shared().take();

            make();
            model->launch();
            const QStringList said = DamageNotices::shared().take();
            ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
            EXPECT_TRUE(said.first().contains(place)) << said.first().toStdString();
            EXPECT_TRUE(said.first().contains(QStringLiteral("moved it aside")));
            EXPECT_EQ(model->presenter().barMessage(), std::nullopt) << "said it ended";
            EXPECT_EQ(model->presenter().notice(), std::nullopt);
            EXPECT_TRUE(QFileInfo(marker()).isFile()) << "this run's marker";
            EXPECT_FALSE(QFileInfo(marker()).isSymLink());

            model->keepDictationAtQuit(0);
            make();
            model->launch();
            EXPECT_TRUE(DamageNotices::shared().take().isEmpty()) << "said again";
            EXPECT_EQ(model->presenter().barMessage(), std::nullopt);
        }
    }
}

} // namespace
