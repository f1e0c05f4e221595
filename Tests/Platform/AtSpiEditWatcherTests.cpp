// The watch on virtual time, over a scripted field: the poll, the settle time that only a new
// word starts, the watch time cap, a newer insertion replacing the watch and takeEdit ending it.
#include "Platform/AtSpiEditWatcher.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeEditFieldReader.h"

#include <QList>
#include <gtest/gtest.h>

void PrintTo(const WatchedEdit &edit, std::ostream *os)
{
    *os << '(' << edit.original.toStdString() << " -> " << edit.now.toStdString() << ')';
}

namespace {

const QString inserted = QStringLiteral("the cat sat on the mat");
const QString before = QStringLiteral("Dear Sam, ");
const QString after = QStringLiteral(". Regards, Ann");

// The one report of an edit of the inserted text into `now`.
QList<WatchedEdit> only(const QString &now)
{
    return {WatchedEdit {inserted, now}};
}

QString field(const QString &region)
{
    return before + region + after;
}

class EditWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        watcher.setOnEdit([this](const QString &original, const QString &now) {
            reports.append(WatchedEdit {original, now});
        });
        reader->focus(QStringLiteral("field"), after);
        reader->setText(QStringLiteral("field"), field(inserted));
    }

    // The watches end (cancelled with the watcher) while their clock is still here: a sleep's
    // timer must not outlive its clock.
    void TearDown() override
    {
        owned.reset();
        VirtualClock::settle();
    }

    // The insertion is made; the first reading comes one poll later.
    void insert()
    {
        watcher.didInsert(inserted, before);
        VirtualClock::settle();
    }
    void edit(const QString &region, const QString &name = QStringLiteral("field"))
    {
        reader->setText(name, field(region));
    }
    void advance(double seconds) { clock->advance(seconds); }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeEditFieldReader> reader = std::make_shared<FakeEditFieldReader>();
    std::unique_ptr<AtSpiEditWatcher> owned = std::make_unique<AtSpiEditWatcher>(reader, clock);
    AtSpiEditWatcher &watcher = *owned;
    QList<WatchedEdit> reports;
};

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

TEST_F(EditWatch, ALostFieldReportsTheEditSeenLast)
{
    insert();
    edit(QStringLiteral("the cat sat on mat"));
    advance(0.9);
    reader->setText(QStringLiteral("field"), std::nullopt);
    advance(0.4);
    EXPECT_EQ(reports, only(QStringLiteral("the cat sat on mat")));
}

TEST_F(EditWatch, ALostFieldWithoutAnEditEndsSilently)
{
    insert();
    reader->setText(QStringLiteral("field"), QStringLiteral("Something else entirely"));
    advance(0.4);
    reader->setText(QStringLiteral("field"), field(QStringLiteral("the dog sat on the mat")));
    advance(10);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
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
