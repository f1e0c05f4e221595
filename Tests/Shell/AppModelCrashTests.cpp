// What the next start finds after Parlo ended without quitting: the journal of the dictation
// under way and the run's marker, as real files in the data folder.

#include "AppModelFixture.h"

#include "Model/CrashJournal.h"
#include "Model/Presenter.h"
#include "Store/HistoryStore.h"
#include "Support/ControllerFixture.h"
#include "Support/FakeFormatter.h"
#include "Support/Files.h"
#include "Support/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class AppModelCrash : public AppModelFixture
{
protected:
    QString dataFile(const QString &name) const
    {
        return QDir(folder.filePath(QStringLiteral("data"))).filePath(name);
    }
    QString journal() const { return dataFile(CrashJournal::journalName); }
    QString marker() const { return dataFile(CrashJournal::markerName); }

    // Starts formatting `words` with a formatter that holds its answer for a minute.
    void formatHeld(const QString &words)
    {
        auto held = std::make_shared<FakeFormatter>(clock);
        held->delaySeconds = 60;
        held->script.push_back(FakeFormatter::prose(QStringLiteral("Formatted words.")));
        controller().setFormatter(held);
        ControllerInternals {controller()}.work().start([dictation = &controller(),
                                                         words](CancelToken token) {
            return ControllerInternals {*dictation}.processTranscript(words, DictationMode::dictate,
                                                                      0.5, token);
        });
        VirtualClock::settle();
        ASSERT_EQ(controller().state().kind(), DictationState::Kind::formatting);
    }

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

    clock->advance(61);
    VirtualClock::settle();
    ASSERT_EQ(inserter->log.size(), 1);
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
    EXPECT_EQ(model->presenter().barMessage(), CrashJournal::message(true));
    const DictationRecords stored = HistoryStore(folder.filePath(QStringLiteral("data"))).load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().transcript, words);
    EXPECT_EQ(stored.first().output, QStringLiteral("Ship the parcel on monday."));
    EXPECT_EQ(stored.first().note, CrashJournal::note());
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_TRUE(QFile::exists(marker())); // this run's

    model->keepDictationAtQuit(0);
    make();
    model->launch();
    EXPECT_NE(model->presenter().barMessage(), CrashJournal::message(true));
    EXPECT_NE(model->presenter().barMessage(), CrashJournal::message(false));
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
    EXPECT_EQ(model->presenter().barMessage(), CrashJournal::message(false));

    endUnexpectedly();
    ASSERT_TRUE(Files::writeAtomically(journal(), QByteArray("{\"transcript\": ")));
    make();
    model->launch();
    EXPECT_EQ(model->presenter().barMessage(), CrashJournal::message(false));
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_TRUE(HistoryStore(folder.filePath(QStringLiteral("data"))).load().isEmpty());
}

} // namespace
