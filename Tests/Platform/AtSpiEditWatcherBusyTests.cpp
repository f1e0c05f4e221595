// The watch over the field of a busy machine: lookups and readings that fail now and then,
// answers that come late, the insertion out of sight while the user types, a field that goes
// away, and the lines that say why a watch gave up.
#include "EditWatchFixture.h"

using namespace EditWatchTesting;

namespace {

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

} // namespace
