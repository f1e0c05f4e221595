// The sync schedule: a waiting sync replaced by a newer request, the sync every 15 minutes, and
// nothing while sync is off or a sign-in is needed.

#include "Model/SyncSchedule.h"

#include "Model/AccountModel.h"
#include "Model/SettingsHolder.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountOperations.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Drives a real schedule, settings holder and account model, and counts in the fake operations
// what reaches the account: syncs for the runs, notes for the edits noted. Time is virtual, so the
// 15 minutes pass at once.
class SyncScheduleTest : public ::testing::Test
{
protected:
    // All members, the schedule included, exist before this body runs; it then gives the account
    // its operations and signs it in.
    SyncScheduleTest()
    {
        account.setOperations(operations);
        account.setSignedIn(true);
    }
    // The schedule goes before the settle, so events left in the queue run without it but with the
    // account and the settings still there.
    ~SyncScheduleTest() override
    {
        schedule.reset();
        VirtualClock::settle();
    }

    // The settings under which syncs do run: sync on and an account e-mail. Tests take one thing
    // away from them.
    static TesselSettings syncing()
    {
        TesselSettings settings;
        settings.syncAcrossMacs = true;
        settings.accountEmail = QStringLiteral("a@b.c");
        return settings;
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    QTemporaryDir folder;
    CorrectionStore corrections {folder.path()};
    SettingsHolder holder {syncing()};
    AccountModel account {holder, corrections};
    std::shared_ptr<FakeAccountOperations> operations = std::make_shared<FakeAccountOperations>();
    // Declared last because it uses the holder, the account and the clock.
    std::unique_ptr<SyncSchedule> schedule = std::make_unique<SyncSchedule>(holder, account, clock);
};

} // namespace

// The first request would be due at 3 seconds. The second, made at 2, moves that to 5: nothing at
// 4.9, one sync at 5. The 10 seconds after it show that the replaced request doesn't come later as
// a second sync.
TEST_F(SyncScheduleTest, ANewerRequestReplacesTheWaitingOneAndAGoneScheduleSyncsNoMore)
{
    schedule->after(3);
    clock->advance(2);
    schedule->after(3);
    clock->advance(2.9);
    EXPECT_EQ(operations->syncs, 0);
    clock->advance(0.1);
    EXPECT_EQ(operations->syncs, 1);
    clock->advance(10);
    EXPECT_EQ(operations->syncs, 1);

    // A delay of 0 still goes through the event loop, so it needs a settle but no step of the
    // clock.
    schedule->after(0);
    VirtualClock::settle();
    EXPECT_EQ(operations->syncs, 2);

    schedule->after(3);
    schedule.reset();
    clock->advance(10);
    EXPECT_EQ(operations->syncs, 2);
}

// The first sync comes a full interval after the start, not at the start itself; the second shows
// that the timer runs on.
TEST_F(SyncScheduleTest, RepeatsEveryFifteenMinutesOnceStarted)
{
    schedule->startRepeating();
    clock->advance(SyncSchedule::everySeconds - 1);
    EXPECT_EQ(operations->syncs, 0);
    clock->advance(1);
    EXPECT_EQ(operations->syncs, 1);
    clock->advance(SyncSchedule::everySeconds);
    EXPECT_EQ(operations->syncs, 2);
}

TEST_F(SyncScheduleTest, NothingIsScheduledWithSyncOffOrASignInNeeded)
{
    struct Case
    {
        const char *name;
        bool syncOn;
        bool signedIn;
        bool withEmail;
    };
    // Each case lacks one of the three conditions and keeps the other two, so each is proved to be
    // enough on its own to stop a sync.
    for (const Case &c :
         {Case {"sync off", false, true, true}, Case {"signed out", true, false, true},
          Case {"no account e-mail", true, true, false}}) {
        TesselSettings settings = syncing();
        settings.syncAcrossMacs = c.syncOn;
        if (!c.withEmail)
            settings.accountEmail.reset();
        // The account first: turning sync on asks for a sync by itself.
        account.setSignedIn(c.signedIn);
        holder.set(settings);
        schedule->after(0);
        schedule->after(3);
        // Longer than the 3 seconds asked for, so both the immediate and the delayed request would
        // have run by now.
        clock->advance(5);
        EXPECT_EQ(operations->syncs, 0) << c.name;
    }
}

// The schedule follows the settings: an edit of the synced data is noted and synced a short
// while later, sync turned on syncs at once, and neither a merge being written nor another
// setting asks for one.
TEST_F(SyncScheduleTest, FollowsTheSettings)
{
    struct Case
    {
        const char *name;
        std::function<void(TesselSettings &)> change;
        bool syncOffBefore;
        bool applyingSync;
        int notes;
        std::optional<double> syncAfter; // seconds; none: no sync
    };
    // The last two values are the notes and the delay: 3 is a sync after the short wait, 0 one at
    // once, none no sync. "Sync turned on" has an empty edit because its change is the switch
    // itself, off before and on after.
    const Case cases[] = {
        {"a word added", [](TesselSettings &s) { s.dictionaryWords.append("quxbrill"); }, false,
         false, 1, 3},
        {"a snippet added", [](TesselSettings &s) { s.snippets.append(Snippet {}); }, false, false,
         1, 3},
        {"sync turned on", [](TesselSettings &) {}, true, false, 0, 0},
        {"a merge written", [](TesselSettings &s) { s.dictionaryWords.append("quxbrill"); }, false,
         true, 0, std::nullopt},
        {"a synced preference", [](TesselSettings &s) { s.language = QStringLiteral("de"); }, false,
         false, 1, 3},
        {"another setting", [](TesselSettings &s) { s.showTesselBar = !s.showTesselBar; }, false,
         false, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TesselSettings before = syncing();
        before.syncAcrossMacs = !c.syncOffBefore;
        holder.set(before);
        // Going back to the starting settings can ask for a sync too. It runs out here, before the
        // counters are cleared, so that only the edit below is counted.
        clock->advance(10);
        operations->syncs = 0;
        operations->notes = 0;

        TesselSettings after = syncing();
        c.change(after);
        // Set only around the write: the words added are the same as in the first case, and this
        // flag alone marks them as coming from a merge.
        account.setApplyingSync(c.applyingSync);
        holder.set(after);
        account.setApplyingSync(false);
        EXPECT_EQ(operations->notes, c.notes);
        if (c.syncAfter && *c.syncAfter > 0) {
            clock->advance(*c.syncAfter - 0.1);
            EXPECT_EQ(operations->syncs, 0);
        }
        // With a delay of 3 this goes from 2.9 to 3.0, with 0 it is the first small step, and with
        // none 10 seconds leave room for a sync that shouldn't come.
        clock->advance(c.syncAfter ? 0.1 : 10);
        EXPECT_EQ(operations->syncs, c.syncAfter ? 1 : 0);
    }
}
