// History → Fix… → Save fix on a disk that is full: the page says the fix was not saved, in the
// place where it would say it was, and the fix reaches the disk once there is room, with no other
// change, by the retries the application makes while something is unsaved.

#include "Model/PendingSaves.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Store/SaveProblems.h"
#include "Style/AppColors.h"
#include "Style/ColoredLabel.h"
#include "Support/AsyncClock.h"
#include "Support/SmallDisk.h"
#include "Windows/FixSheet.h"
#include "Windows/HistoryRow.h"
#include "Windows/HistoryView.h"
#include "Windows/RowAction.h"

#include "AppearanceShots.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

const QString fixed = QStringLiteral("Send the report to Ana tomorrow.");

struct HistoryFixFullDisk : ::testing::Test
{
    SmallDisk disk;
    QString folder = disk.path(QStringLiteral("Parlo"));
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<HistoryStore> history;
    std::shared_ptr<CorrectionStore> corrections;
    DictationRecord record;
    std::unique_ptr<HistoryView> view;

    void SetUp() override
    {
        ASSERT_TRUE(disk.mounted())
            << "a small tmpfs could not be mounted: " << disk.error().toStdString();
        history = std::make_shared<HistoryStore>(folder);
        corrections = std::make_shared<CorrectionStore>(folder);
        record.id = QUuid::createUuid();
        record.date = clock->date();
        record.mode = DictationMode::dictate;
        record.transcript = QStringLiteral("send the report to anna tomorrow");
        record.output = QStringLiteral("Send the report to Anna tomorrow.");
        history->append(record);
        HistoryServices services;
        services.history = history.get();
        services.corrections = corrections.get();
        services.clock = clock;
        view = std::make_unique<HistoryView>(services);
        view->resize(720, 520);
        view->show();
    }

    void saveFix()
    {
        HistoryRow *row = view->openRow(0);
        ASSERT_NE(row, nullptr);
        row->fixButton()->click();
        FixSheet *sheet = view->fixSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->editor()->setPlainText(fixed);
        sheet->saveButton()->click();
    }

    bool fixOnDisk() const
    {
        const Corrections stored = CorrectionStore(folder).load();
        return stored.size() == 1 && stored.first().wrote == fixed;
    }
};

} // namespace

TEST_F(HistoryFixFullDisk, SaysTheFixWasNotSavedAndWritesItOnceThereIsRoom)
{
    PendingSaves retries(
        clock,
        {.onWorker = {[this] { history->savePending(); }, [this] { corrections->savePending(); }},
         .onMainThread = {}},
        SaveProblems::shared());
    ASSERT_TRUE(disk.fill());

    saveFix();

    const QString said = view->notice()->text();
    EXPECT_TRUE(view->notice()->isVisible());
    EXPECT_FALSE(said.contains(QStringLiteral("Fix saved"))) << said.toStdString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Couldn’t save your fix: No space left on device")))
        << said.toStdString();
    EXPECT_EQ(&view->notice()->color(), &AppColors::errorText());
    checkBothAppearances(*view, QStringLiteral("history-fix-not-saved"), QSize(720, 520), 3000);
    EXPECT_FALSE(QFile::exists(corrections->fileURL()));
    // Still used meanwhile.
    EXPECT_EQ(corrections->load().size(), 1);

    VirtualClock::settle(); // the problem reaches the retries
    ASSERT_TRUE(retries.retrying());
    clock->advance(PendingSaves::retrySeconds * 3);
    EXPECT_FALSE(fixOnDisk()) << "the disk is still full";

    EXPECT_FALSE(view->notice()->text().contains(QStringLiteral("Fix saved")));

    disk.makeRoom();
    clock->advance(PendingSaves::retrySeconds);
    // Written on the stores' worker; the line turns true once the store holds nothing unsaved.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixOnDisk(); }, 30000))
        << "written with no other change once there was room";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->notice()->text() == HistoryView::fixSavedNotice(fixed); }, 30000))
        << view->notice()->text().toStdString();
    EXPECT_EQ(&view->notice()->color(), &AppColors::successText());
    checkBothAppearances(*view, QStringLiteral("history-fix-saved-later"), QSize(720, 520), 3000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !retries.retrying(); }, 30000));
    EXPECT_FALSE(SaveProblems::shared().problem());
}

// The retries write away from the main thread: the main loop goes on while a write is under way.
TEST_F(HistoryFixFullDisk, RetriesWriteOnTheStoresWorker)
{
    std::atomic<bool> onMain {true};
    QThread *const main = QThread::currentThread();
    PendingSaves retries(
        clock,
        {.onWorker = {[&] { onMain = QThread::currentThread() == main; },
                      [this] { history->savePending(); }, [this] { corrections->savePending(); }},
         .onMainThread = {}},
        SaveProblems::shared());
    ASSERT_TRUE(disk.fill());
    saveFix();
    VirtualClock::settle();
    ASSERT_TRUE(retries.retrying());
    disk.makeRoom();
    clock->advance(PendingSaves::retrySeconds);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixOnDisk(); }, 30000));
    EXPECT_FALSE(onMain);
    // The store's report comes back from the worker; the retries stop with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !retries.retrying(); }, 30000));
}

TEST_F(HistoryFixFullDisk, SaysSavedOnlyOnceTheFileHoldsTheFix)
{
    saveFix();

    EXPECT_TRUE(fixOnDisk());
    EXPECT_EQ(view->notice()->text(), HistoryView::fixSavedNotice(fixed));
    EXPECT_EQ(&view->notice()->color(), &AppColors::successText());
}
