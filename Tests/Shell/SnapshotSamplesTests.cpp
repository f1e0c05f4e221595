/*
 * Checks the sample data of SnapshotSamples through its results: the name and place of a new data
 * folder, the history after seeding, and the list of bar states. The history is written to a real
 * HistoryStore in a temporary folder and read back with load(), so what is compared has been
 * through the store.
 */
#include "Shell/SnapshotSamples.h"
#include "Store/HistoryStore.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(SnapshotSamples, DataFolderIsANewUpperCaseUuidUnderTheTemporaryFolder)
{
    const QString first = SnapshotSamples::newDataFolder();
    EXPECT_NE(first, SnapshotSamples::newDataFolder());
    EXPECT_EQ(QFileInfo(first).dir().absolutePath(), QDir(QDir::tempPath()).absolutePath());
    // Anchored at both ends, so nothing may stand before or after the UUID; the class A-F turns
    // down lower-case digits and braces.
    const QRegularExpression name(QStringLiteral(
        "^parlo-snapshot-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(name.match(QFileInfo(first).fileName()).hasMatch()) << qPrintable(first);
}

TEST(SnapshotSamples, HistoryHoldsTheThreeEntriesNewestFirstTenMinutesApart)
{
    QTemporaryDir dir;
    HistoryStore history(dir.path());
    SnapshotSamples::seedHistory(history);
    const DictationRecords records = history.load();
    // An assertion, not an expectation: the lines below index up to 2 and must not run on a
    // shorter list.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].output, QStringLiteral("The derivative of $x^{2}$ is $2x$."));
    EXPECT_EQ(records[1].output, QStringLiteral("Can you send me the notes from today?"));
    EXPECT_EQ(records[2].output, QStringLiteral("$$x = \\frac{-b \\pm \\sqrt{b^{2} - 4ac}}{2a}$$"));
    EXPECT_EQ(records[1].mode, DictationMode::dictate);
    EXPECT_EQ(records[0].mode, DictationMode::autoDetect);
    // secsTo() is positive when its argument is later, so these also prove the order: entry 0 is
    // 600 seconds after entry 1 and 1200 after entry 2, give or take 2.
    EXPECT_NEAR(records[1].date.secsTo(records[0].date), 600, 2);
    EXPECT_NEAR(records[2].date.secsTo(records[0].date), 1200, 2);
    for (const DictationRecord &record : records)
        EXPECT_EQ(record.appBundleIdentifier, SnapshotSamples::browserId);
}

TEST(SnapshotSamples, BarStatesComeInTheirOrderWithTheCardRecordForDone)
{
    const DictationRecord card = SnapshotSamples::cardRecord();
    const QList<SnapshotSamples::BarState> states = SnapshotSamples::barStates(card);
    QStringList names;
    for (const auto &entry : states)
        names << entry.name;
    EXPECT_EQ(names, (QStringList {"blocked", "listening", "working", "done", "problem"}));
    EXPECT_EQ(states[3].state, DictationState::result(card));
    EXPECT_EQ(states[4].state, DictationState::error(QStringLiteral("x")));
    EXPECT_EQ(card.destination, QStringLiteral("Google Docs"));
}

} // namespace
