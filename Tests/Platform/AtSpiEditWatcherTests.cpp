// The watch on virtual time, over a scripted field: the poll, the settle time that only a new
// word starts, the watch time cap, a newer insertion replacing the watch and takeEdit ending it,
// the focus looked up again or said to be missing, and a field that reports its changes.
#include "EditWatchFixture.h"

using namespace EditWatchTesting;

namespace {

TEST_F(EditWatch, StartsWithThePartsTimings)
{
    AtSpiEditWatcher fresh(reader, clock);
    EXPECT_EQ(fresh.pollSeconds(), 0.4);
    EXPECT_EQ(fresh.watchSeconds(), 90);
    EXPECT_EQ(fresh.settleSeconds(), 2.5);
    EXPECT_FALSE(fresh.onEdit());
    EXPECT_EQ(fresh.takeEdit(), std::nullopt);
}

TEST_F(EditWatch, ReadsTheFieldEveryPoll)
{
    insert();
    EXPECT_EQ(reader->textReads(), 0);
    advance(0.35);
    EXPECT_EQ(reader->textReads(), 0);
    advance(0.1);
    EXPECT_EQ(reader->textReads(), 1);
    advance(4.0);
    EXPECT_EQ(reader->textReads(), 11);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(EditWatch, ReportsAnEditWithANewWordOnceItHasSettled)
{
    insert();
    // Readings every 0.4 s; times between them keep the test off their edges.
    edit(QStringLiteral("the dog sat on the mat"));
    advance(0.5); // first seen at 0.4
    advance(2.4); // 2.4 s later at the last reading
    EXPECT_TRUE(reports.isEmpty());
    advance(0.4); // 2.8 s later
    ASSERT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));

    // The watch has ended: nothing more is read or reported.
    const int reads = reader->textReads();
    edit(QStringLiteral("the cow sat on the mat"));
    advance(100);
    EXPECT_EQ(reader->textReads(), reads);
    EXPECT_EQ(reports.size(), 1);
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
}

TEST_F(EditWatch, EachNewFormOfTheTextRestartsTheSettleTime)
{
    insert();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(1.9);
    edit(QStringLiteral("the dog sat on a mat")); // first seen at 2.0
    advance(2.7);
    EXPECT_TRUE(reports.isEmpty());
    advance(0.4);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on a mat")));
}

TEST_F(EditWatch, AChangeOfCaseCountsAsANewWord)
{
    insert();
    edit(QStringLiteral("The cat sat on the mat"));
    advance(3.5);
    EXPECT_EQ(reports, only(QStringLiteral("The cat sat on the mat")));
}

TEST_F(EditWatch, AnUndoneEditIsForgotten)
{
    insert();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(1.3);
    edit(inserted);
    advance(0.4);
    // Back to the dog, first seen again at 2.0.
    edit(QStringLiteral("the dog sat on the mat"));
    advance(2.8);
    EXPECT_TRUE(reports.isEmpty());
    advance(0.4);
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(EditWatch, ARemovalIsReportedOnlyWhenTheWatchTimeRunsOut)
{
    insert();
    edit(QStringLiteral("the cat sat on mat"));
    advance(89.5);
    EXPECT_TRUE(reports.isEmpty());
    advance(1.0);
    EXPECT_EQ(reports, only(QStringLiteral("the cat sat on mat")));
    const int reads = reader->textReads();
    advance(10);
    EXPECT_EQ(reader->textReads(), reads);
}

TEST_F(EditWatch, AWatchWithoutAnEditEndsSilentlyAtTheCap)
{
    insert();
    advance(90.5);
    edit(QStringLiteral("the dog sat on the mat"));
    advance(10);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
}

TEST_F(EditWatch, TheCapIsReadAfresh)
{
    watcher.setWatchSeconds(5);
    insert();
    edit(QStringLiteral("the cat sat on mat"));
    advance(5.5);
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(EditWatch, ANewerInsertionReplacesTheWatch)
{
    insert();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(2.0);
    // The second insertion goes into another field.
    reader->focus(QStringLiteral("other"), after);
    reader->setText(QStringLiteral("other"), field(inserted));
    insert();
    advance(10);
    EXPECT_TRUE(reports.isEmpty());

    edit(QStringLiteral("the cow sat on the mat"), QStringLiteral("other"));
    advance(3.5);
    EXPECT_EQ(reports, only(QStringLiteral("the cow sat on the mat")));
}

TEST_F(EditWatch, AnInsertionWithoutAFocusedFieldLeavesTheWatchRunning)
{
    insert();
    reader->loseFocus();
    watcher.didInsert(QStringLiteral("something else"), QStringLiteral("x"));
    VirtualClock::settle();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(3.5);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
}

TEST_F(EditWatch, AFocusLookupThatMissesIsTriedAgain)
{
    reader->missFocus(1);
    insert();
    advance(0.5); // tried again a poll later
    edit(QStringLiteral("the dog sat on the mat"));
    advance(3.3);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
}

TEST_F(EditWatch, AFocusThatIsNeverFoundIsSaid)
{
    reader->missFocus(AtSpiEditWatcher::focusAttempts);
    insert();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(10);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: no focused field could be read after the insertion; it "
                           "is not watched"});
}

TEST_F(EditWatch, AFocusLookupOvertakenByANewerInsertionOrATakeStartsNoWatch)
{
    // The first lookup misses; before it is tried again, a second insertion goes into another
    // field.
    reader->missFocus(1);
    insert();
    reader->focus(QStringLiteral("other"), after);
    reader->setText(QStringLiteral("other"), field(inserted));
    watcher.didInsert(QStringLiteral("the cat sat on the mat"), before);
    VirtualClock::settle();
    advance(2.0);
    edit(QStringLiteral("the cow sat on the mat"), QStringLiteral("other"));
    advance(3.5);
    EXPECT_EQ(reports, only(QStringLiteral("the cow sat on the mat")));

    // A take while a lookup is tried again: no watch starts after it.
    reports.clear();
    reader->missFocus(1);
    insert();
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
    edit(QStringLiteral("the dog sat on the mat"), QStringLiteral("other"));
    advance(10);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(diagnostics.lines().isEmpty());
}

TEST_F(EditWatch, TakeEditReturnsAnUnsettledEditAndEndsTheWatch)
{
    insert();
    edit(QStringLiteral("the cat sat on mat"));
    advance(0.4);
    edit(QStringLiteral("the dog sat on mat"));
    EXPECT_EQ(watcher.takeEdit(), (WatchedEdit {inserted, QStringLiteral("the dog sat on mat")}));
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
    const int reads = reader->textReads();
    advance(100);
    EXPECT_EQ(reader->textReads(), reads);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(EditWatch, TakeEditFallsBackOnTheEditSeenLast)
{
    insert();
    edit(QStringLiteral("the cat sat on mat"));
    advance(0.4);
    reader->setText(QStringLiteral("field"), std::nullopt);
    EXPECT_EQ(watcher.takeEdit(), (WatchedEdit {inserted, QStringLiteral("the cat sat on mat")}));
}

TEST_F(EditWatch, TakeEditWithoutAnEditGivesNone)
{
    insert();
    advance(0.4);
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
    // Taken before the first reading, too.
    insert();
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
}

TEST_F(EditWatch, AWatcherThatIsGoneEndsItsWatch)
{
    auto gone = std::make_unique<AtSpiEditWatcher>(reader, clock);
    int reported = 0;
    gone->setOnEdit([&](const QString &, const QString &) { ++reported; });
    gone->didInsert(inserted, before);
    VirtualClock::settle();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(1.0);
    const int reads = reader->textReads();
    gone.reset();
    advance(100);
    VirtualClock::settle();
    EXPECT_EQ(reader->textReads(), reads);
    EXPECT_EQ(reported, 0);
}

} // namespace

// A field that reports the changes of its text is read only after a report, and now and then in
// case one went missing; an edit it reports is still seen, settled and reported as from a field
// read every poll.
TEST_F(EditWatch, AFieldThatReportsItsChangesIsReadOnlyAfterAReport)
{
    reader->reportChanges(true);
    insert();
    advance(0.45);
    EXPECT_EQ(reader->textReads(), 1); // the field as the insertion left it
    advance(4.0);
    EXPECT_EQ(reader->textReads(), 1) << "a field that reported nothing was read again";
    advance(AtSpiEditWatcher::quietReadSeconds);
    EXPECT_EQ(reader->textReads(), 2) << "a field quiet for long was never read again";

    const int quiet = reader->textReads();
    edit(QStringLiteral("the dog sat on the mat")); // reported
    advance(0.4);
    EXPECT_EQ(reader->textReads(), quiet + 1);
    advance(2.4);
    EXPECT_TRUE(reports.isEmpty()) << "reported before it settled";
    advance(0.5);
    ASSERT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
    EXPECT_EQ(reader->textReads(), quiet + 1);
}

// A change that goes unreported is still found, at the next reading made in case one went
// missing, and reported once it has settled.
TEST_F(EditWatch, AnEditTheFieldNeverReportedIsFoundByTheQuietReading)
{
    reader->reportChanges(true);
    insert();
    advance(0.45);
    reader->setTextUnreported(QStringLiteral("field"),
                              field(QStringLiteral("the dog sat on the mat")));
    // Read at 0.4 s; the next reading without a report is due 5 s later, at the poll of 5.6 s.
    advance(AtSpiEditWatcher::quietReadSeconds - 0.5);
    EXPECT_EQ(reader->textReads(), 1);
    advance(0.7);
    EXPECT_EQ(reader->textReads(), 2);
    advance(2.0);
    EXPECT_TRUE(reports.isEmpty());
    advance(1.0);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
}
