// The watch on virtual time, over a scripted field: the poll, the settle time that only a new
// word starts, the watch time cap, a newer insertion replacing the watch and takeEdit ending it;
// and the field of a busy machine: lookups and readings that fail now and then, answers that
// come late, the insertion out of sight while the user types, and the lines that say why a
// watch gave up.
#include "Platform/AtSpiEditWatcher.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeEditFieldReader.h"

#include <QList>
#include <QLoggingCategory>
#include <gtest/gtest.h>

void PrintTo(const WatchedEdit &edit, std::ostream *os)
{
    *os << '(' << edit.original.toStdString() << " -> " << edit.now.toStdString() << ')';
}

namespace {

const QString inserted = QStringLiteral("the cat sat on the mat");
const QString before = QStringLiteral("Dear Sam, ");
const QString after = QStringLiteral(". Regards, Ann");

// While it exists, the lines of the learning category are kept instead of printed.
class Diagnostics
{
public:
    Diagnostics() : m_previous(qInstallMessageHandler(&Diagnostics::keep))
    {
        std::lock_guard lock(mutex());
        kept().clear();
    }
    ~Diagnostics() { qInstallMessageHandler(m_previous); }
    Diagnostics(const Diagnostics &) = delete;
    Diagnostics &operator=(const Diagnostics &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return kept();
    }
    void clear()
    {
        std::lock_guard lock(mutex());
        kept().clear();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &kept()
    {
        static QStringList lines;
        return lines;
    }
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "parlo.learning") != 0 || type == QtDebugMsg)
            return;
        std::lock_guard lock(mutex());
        kept().append(message);
    }

    QtMessageHandler m_previous;
};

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

    Diagnostics diagnostics;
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

// A reading every 0.4 s from 0.4 on: the first reading that finds the field unreadable for
// the last time in a row comes this long after the first failure.
constexpr double failingReadings = AtSpiEditWatcher::unreadableLimit * 0.4;

TEST_F(EditWatch, AFieldThatStopsAnsweringReportsTheEditSeenLast)
{
    insert();
    edit(QStringLiteral("the cat sat on mat"));
    advance(0.9);
    reader->setText(QStringLiteral("field"), std::nullopt);
    advance(failingReadings - 0.2);
    EXPECT_TRUE(reports.isEmpty());
    advance(0.4);
    EXPECT_EQ(reports, only(QStringLiteral("the cat sat on mat")));
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: the field did not answer several readings in a row; the "
                           "watch ends with the edit read last"});
}

TEST_F(EditWatch, AFieldThatStopsAnsweringWithoutAnEditSaysNothingWasLearned)
{
    int lost = 0;
    watcher.setOnLost([&] { ++lost; });
    insert();
    reader->setText(QStringLiteral("field"), std::nullopt);
    advance(failingReadings + 0.2);
    const int reads = reader->textReads();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(10);
    EXPECT_EQ(reader->textReads(), reads);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: the field did not answer several readings in a row; the "
                           "watch ends before any edit was read"});
    EXPECT_EQ(lost, 1);
}

// Reads that time out now and then on a busy machine, around a correction: before it, in the
// middle of the user's typing, and while it settles.
TEST_F(EditWatch, ReadingsThatFailNowAndThenDoNotLoseTheEdit)
{
    struct Case
    {
        const char *name;
        double failAt; // the time of the reading that fails
    };
    for (const Case &c : {Case {"before the edit", 0.4}, Case {"while typing", 1.2},
                          Case {"while it settles", 2.4}}) {
        SCOPED_TRACE(c.name);
        reports.clear();
        insert();
        advance(0.5);
        edit(QStringLiteral("the d sat on the mat")); // read at 0.8
        advance(0.6);
        edit(QStringLiteral("the dog sat on the mat")); // read from 1.2
        advance(c.failAt - 1.1);
        reader->failReads(1);
        advance(10);
        EXPECT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
        edit(inserted);
    }
    EXPECT_TRUE(diagnostics.lines().isEmpty()) << diagnostics.lines().join('\n').toStdString();
}

// A stalled application's bridge now and then answers with an empty text instead of timing out.
TEST_F(EditWatch, EmptyAnswersBetweenFailedReadingsDoNotKeepTheWatchGoing)
{
    insert();
    reader->setText(QStringLiteral("field"), QString());
    for (int round = 0; round < AtSpiEditWatcher::unreadableLimit; ++round) {
        reader->failReads(2);
        advance(1.2); // two failed readings, then an empty one
    }
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: the field did not answer several readings in a row; the "
                           "watch ends before any edit was read"});
}

TEST_F(EditWatch, AFailedReadingStartsTheSettleTimeAgain)
{
    insert();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(2.1); // seen at 0.4, read the same up to 2.0
    reader->failReads(1); // at 2.4
    advance(2.8); // read again from 2.8: settled once read the same up to 5.6
    EXPECT_TRUE(reports.isEmpty());
    advance(0.8);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
}

TEST_F(EditWatch, AFailedReadingIsAskedAgainWithMoreTime)
{
    insert();
    reader->failReads(4);
    advance(2.1);
    EXPECT_EQ(reader->timeouts(), (QList {0.15, 0.3, 0.6, 0.6, 0.6}));
    // Once it has answered, the next reading is short again.
    advance(0.4);
    EXPECT_EQ(reader->timeouts().last(), 0.15);
}

// An application that stalls between two readings can answer the second before it has caught
// up with the keys pressed meanwhile: the same text read across the stall has not settled.
TEST_F(EditWatch, AnEditSettlesOnlyOverEnoughReadings)
{
    insert();
    edit(QStringLiteral("the dog sat on the mat"));
    advance(0.5); // seen at 0.4
    reader->holdReads(true);
    advance(3.0); // the reading of 0.8 waits
    reader->answerHeld(); // and answers the same text 3.1 s after it was first seen
    VirtualClock::settle();
    reader->holdReads(false);
    EXPECT_TRUE(reports.isEmpty());
    advance(2.3); // five more readings
    EXPECT_TRUE(reports.isEmpty());
    advance(0.4);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
}

TEST_F(EditWatch, TheInsertionOutOfSightWhileTheUserTypesIsFoundAgain)
{
    insert();
    // "cat sat" deleted before "dog sat" is typed: too few of the inserted words are left.
    edit(QStringLiteral("the  on the mat"));
    advance(1.3);
    edit(QStringLiteral("the d on the mat"));
    advance(1.2);
    edit(QStringLiteral("the dog sat on the mat"));
    advance(3.3);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on the mat")));
    EXPECT_TRUE(diagnostics.lines().isEmpty());
}

TEST_F(EditWatch, AFieldThatStaysWithoutTheInsertionEndsTheWatch)
{
    insert();
    edit(QStringLiteral("the dog sat on mat"));
    advance(0.5);
    reader->setText(QStringLiteral("field"), QStringLiteral("Something else entirely"));
    advance(2.4); // read so from 0.8 on
    EXPECT_TRUE(reports.isEmpty());
    advance(0.8);
    EXPECT_EQ(reports, only(QStringLiteral("the dog sat on mat")));
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: the inserted text can no longer be found in the field; "
                           "the watch ends with the edit read last"});

    // Without an edit seen first: nothing is reported, and the line says so.
    reports.clear();
    diagnostics.clear();
    reader->setText(QStringLiteral("field"), field(inserted));
    insert();
    reader->setText(QStringLiteral("field"), QStringLiteral("Something else entirely"));
    advance(3.3);
    reader->setText(QStringLiteral("field"), field(QStringLiteral("the dog sat on the mat")));
    advance(10);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: the inserted text can no longer be found in the field; "
                           "the watch ends before any edit was read"});
}

// On a busy machine the focus lookup can come after the user has already moved the cursor into
// the insertion and begun the fix: what follows the cursor then is no bound of the insertion.
TEST_F(EditWatch, ACursorMovedBeforeTheLookupDoesNotBoundTheInsertion)
{
    // The insertion went in at the end of the field; "cat" is already "dog" at the lookup, with
    // the cursor after it.
    const QString fixed = QStringLiteral("the dog sat on the mat");
    reader->focus(QStringLiteral("field"), QStringLiteral(" sat on the mat"),
                  before + QStringLiteral("the dog"));
    reader->setText(QStringLiteral("field"), before + fixed);
    insert();
    advance(3.3);
    EXPECT_EQ(reports, only(fixed));
    EXPECT_TRUE(diagnostics.lines().isEmpty()) << qPrintable(diagnostics.lines().join('\n'));
}

// Where the cursor still stands right after the insertion, what follows it bounds the insertion,
// even when only the insertion's end could be read before the cursor.
TEST_F(EditWatch, ACursorRightAfterTheInsertionKeepsWhatFollowsIt)
{
    for (const QString &beforeCursor :
         {before + inserted, QStringLiteral("on the mat"), QStringLiteral("on  the\nmat ")}) {
        reports.clear();
        reader->focus(QStringLiteral("field"), after, beforeCursor);
        reader->setText(QStringLiteral("field"), field(inserted));
        insert();
        // A word added at the insertion's end: without the bound after it, the region would be
        // cut to the inserted words and the new one lost.
        edit(QStringLiteral("the cat sat on the mat today"));
        advance(3.3);
        EXPECT_EQ(reports, only(QStringLiteral("the cat sat on the mat today")))
            << qPrintable(beforeCursor);
    }
}

TEST_F(EditWatch, AFieldTooLongToReadEndsTheWatchAtOnce)
{
    insert();
    reader->setTooLong(QStringLiteral("field"));
    advance(0.5);
    edit(QStringLiteral("the dog sat on the mat"));
    advance(10);
    EXPECT_EQ(reader->textReads(), 1);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: the field is too long to read; the watch ends before "
                           "any edit was read"});
}

// The field went off screen with its page (a setup page moving on, a closed window): nobody
// edits it there, so the user hears nothing of a lost edit.
TEST_F(EditWatch, AFieldThatGoesOffScreenEndsTheWatchWithoutANotice)
{
    int lost = 0;
    watcher.setOnLost([&] { ++lost; });
    insert();
    advance(0.5);
    reader->setGone(QStringLiteral("field"));
    advance(10);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
    EXPECT_EQ(diagnostics.lines(),
              QStringList {"edit watcher: the field is no longer on screen; the watch ends "
                           "before any edit was read"});
    EXPECT_EQ(lost, 0);
}

// A field deleted with its page (setup moving on) stops answering as a stopped application's
// does; told first, the watch ends without a notice, an edit read so far still handed on.
TEST_F(EditWatch, AFieldClosedWithItsWindowEndsTheWatchWithoutANotice)
{
    struct Case
    {
        const char *name;
        std::optional<QString> edited;
        QString line;
    };
    const Case cases[] = {
        {"nothing edited", std::nullopt,
         "edit watcher: the field was closed with its window; the watch ends before any edit was "
         "read"},
        {"edited", QStringLiteral("the dog sat on the mat"),
         "edit watcher: the field was closed with its window; the watch ends with the edit read "
         "last"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int lost = 0;
        watcher.setOnLost([&] { ++lost; });
        reports.clear();
        diagnostics.clear();
        reader->setText(QStringLiteral("field"), field(inserted));
        insert();
        advance(0.5);
        if (c.edited) {
            edit(*c.edited);
            advance(0.9);
        }
        watcher.fieldClosed();
        reader->setText(QStringLiteral("field"), std::nullopt);
        advance(failingReadings + 1);
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(reports, c.edited ? only(*c.edited) : QList<WatchedEdit> {});
        EXPECT_EQ(watcher.takeEdit(), std::nullopt);
        EXPECT_EQ(diagnostics.lines(), QStringList {c.line});
    }
}

TEST_F(EditWatch, AFieldClosedBeforeItsLookupIsNotWatched)
{
    int lost = 0;
    watcher.setOnLost([&] { ++lost; });
    reader->missFocus(1);
    insert();
    watcher.fieldClosed();
    reader->setText(QStringLiteral("field"), std::nullopt);
    advance(failingReadings + 1);
    EXPECT_EQ(reader->textReads(), 0);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(diagnostics.lines().isEmpty());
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
