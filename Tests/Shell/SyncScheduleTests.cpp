// The sync schedule: a waiting sync replaced by a newer request, the sync every 15 minutes, and
// nothing while sync is off or a sign-in is needed.

#include "Model/SyncSchedule.h"

#include "Model/AccountModel.h"
#include "Model/SettingsHolder.h"
#include "Store/CorrectionStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeAccountOperations.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SyncScheduleTest : public ::testing::Test
{
protected:
    SyncScheduleTest()
    {
        account.setOperations(operations);
        account.setSignedIn(true);
    }
    ~SyncScheduleTest() override
    {
        schedule.reset();
        VirtualClock::settle();
    }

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
    std::unique_ptr<SyncSchedule> schedule = std::make_unique<SyncSchedule>(holder, account, clock);
};

} // namespace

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

    schedule->after(0);
    VirtualClock::settle();
    EXPECT_EQ(operations->syncs, 2);

    schedule->after(3);
    schedule.reset();
    clock->advance(10);
    EXPECT_EQ(operations->syncs, 2);
}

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
    for (const Case &c :
         {Case {"sync off", false, true, true}, Case {"signed out", true, false, true},
          Case {"no account e-mail", true, true, false}}) {
        TesselSettings settings = syncing();
        settings.syncAcrossMacs = c.syncOn;
        if (!c.withEmail)
            settings.accountEmail.reset();
        holder.set(settings);
        account.setSignedIn(c.signedIn);
        schedule->after(0);
        schedule->after(3);
        clock->advance(5);
        EXPECT_EQ(operations->syncs, 0) << c.name;
    }
}
