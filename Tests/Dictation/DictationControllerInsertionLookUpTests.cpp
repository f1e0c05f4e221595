#include "Support/ControllerFixture.h"

#include <QThread>
#include <functional>
#include <utility>

// The look-up of the focused field at a press that follows a result into the same application:
// a field that does not show the result yet is read again, but only for a moment.

class DictationControllerInsertionLookUp : public ControllerFixture
{
protected:
    // After "Hello there." went in after "Done.", the next dictation, whose press's look-up first
    // reads `read`; `onLookup` runs at each read (given the reads so far). Gives the text before
    // the cursor the next result was joined to (none when it was joined to nothing) and the
    // number of reads the press made.
    std::pair<std::optional<QString>, int>
    nextAfterAResult(const Destination &read, const std::function<void(int)> &onLookup)
    {
        focusField(true, QStringLiteral("Done."));
        dictate(QStringLiteral("Hello there."));
        EXPECT_EQ(inserter->log, QStringList {QStringLiteral("paste(\" Hello there.\")")});

        frontmost->focus = read;
        const int before = frontmost->lookups;
        frontmost->onLookup = [&] { onLookup(frontmost->lookups - before); };
        dictate(QStringLiteral("Again."));
        frontmost->onLookup = nullptr;
        EXPECT_EQ(state(), "result(\"Again.\")");
        return {joinedTo(), frontmost->lookups - before};
    }

    // The text before the cursor the last plain result was joined to, as the edit watcher was
    // told of it.
    std::optional<QString> joinedTo() const
    {
        const QList<FakeEditWatcher::Insertion> watched = editWatcher->insertions();
        if (watched.size() < 2)
            return std::nullopt;
        return watched.back().textBefore;
    }

    // The look-up reads `stale` twice, then the field as it became: the next result is joined
    // to the latter. The reads' budget is real time, so it is made long enough that a busy
    // machine's late reads still fit.
    void expectReadAgainUntilShown(const Destination &stale)
    {
        DictationLimits patient = controller->limits();
        patient.staleReadSeconds = 60;
        rebuild(patient);
        const auto [joined, reads] = nextAfterAResult(stale, [&](int reads) {
            if (reads == 3)
                focusField(true, QStringLiteral("Done. Hello there."));
        });
        EXPECT_EQ(joined, QStringLiteral("Done. Hello there."));
        EXPECT_EQ(reads, 3);
    }

    // The field reads as it did before the result for good, each read taking
    // `readMilliseconds`: the press takes that reading after at most `mostReads` reads.
    void expectStaleReadGivenUp(unsigned long readMilliseconds, int mostReads)
    {
        Destination takenBack;
        takenBack.focusTakesText = true;
        takenBack.textBeforeCursor = QStringLiteral("Done.");
        const auto [joined, reads] = nextAfterAResult(
            takenBack, [readMilliseconds](int) { QThread::msleep(readMilliseconds); });
        EXPECT_EQ(joined, QStringLiteral("Done."));
        EXPECT_GE(reads, 1);
        EXPECT_LE(reads, mostReads);
    }
};

// A field read a moment after the last result went in may not show it yet (a busy browser),
// or a look-up on a busy bus may find no focus at all: the read is made again until it shows
// the field, so the next result is joined to the text as it became.
TEST_F(DictationControllerInsertionLookUp, AReadThatDoesNotShowTheLastResultYetIsMadeAgain)
{
    Destination notYet;
    notYet.focusTakesText = true;
    notYet.textBeforeCursor = QStringLiteral("Done.");
    expectReadAgainUntilShown(notYet);
}

TEST_F(DictationControllerInsertionLookUp, ALookUpThatFindsNoFocusAfterAResultIsMadeAgain)
{
    expectReadAgainUntilShown(Destination {});
}

// A read that never shows the last result (the user took it back, so the field reads as it
// did before it) is made again only for a moment: a quick application is read a few times, a
// slow one once, and the next text is not held up for seconds either way. Reads are 100 ms
// apart within 400 ms.
TEST_F(DictationControllerInsertionLookUp, AQuickReadThatStaysStaleIsMadeAgainOnlyAFewTimes)
{
    expectStaleReadGivenUp(0, 5);
}

TEST_F(DictationControllerInsertionLookUp, ASlowReadThatStaysStaleIsNotMadeAgain)
{
    expectStaleReadGivenUp(450, 1);
}

// The same words said twice: the field read before the last paste already ended with them, so
// a read after it may look the same; it is taken at once, not read again for seconds.
TEST_F(DictationControllerInsertionLookUp, TheSameWordsTwiceAreNotTakenForAReadFromBeforeThePaste)
{
    focusField(true, QStringLiteral("Done. Hello there."));
    dictate(QStringLiteral("Hello there."));
    ASSERT_EQ(inserter->log.size(), 1);

    // The field reads alike after the paste.
    const int before = frontmost->lookups;
    dictate(QStringLiteral("Hello there."));
    EXPECT_EQ(frontmost->lookups, before + 1);
    EXPECT_EQ(joinedTo(), QStringLiteral("Done. Hello there."));
}
