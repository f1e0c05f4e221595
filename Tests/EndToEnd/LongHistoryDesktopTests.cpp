// The real parlo started with a history of 200 MB, as years of use or another program could leave
// it (the store reads up to 256 MB): the first window shows, History opens with the newest
// records and says once that the older ones were removed, the file is cut to what Parlo keeps,
// and the process holds nothing of the file's size: its peak memory is that of a start with an
// empty history, give or take.
#include "EndToEnd/AccessibleApp.h"
#include "Store/HistoryStore.h"
#include "Support/DictationDesktop.h"
#include "Support/LongHistory.h"
#include "Support/PulseTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using PulseTesting::waitUntil;

// A figure of /proc/PID/status in kB ("VmHWM:", the peak resident size); 0 when unread.
qint64 statusKB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').front().toLongLong();
    return 0;
}

class LongHistoryEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyboard.connected()) << "no X display";
        settings.hasCompletedOnboarding = true;
    }

    // Starts it as by hand (its main window) and opens History with a click on its sidebar row.
    bool startAndOpenHistory(DictationDesktop::ParloProcess &parlo)
    {
        if (!parlo.start({}))
            return false;
        AccessibleApp app(parlo.processId());
        Node row;
        if (!waitUntil(
                [&] {
                    row.reset(app.find(ATSPI_ROLE_LIST_ITEM, QStringLiteral("History")));
                    return bool(row);
                },
                std::chrono::seconds(20)))
            return false;
        const auto middle = AccessibleApp::on([&]() -> std::optional<std::pair<int, int>> {
            AtspiComponent *component = atspi_accessible_get_component_iface(row.get());
            if (!component)
                return std::nullopt;
            AtspiRect *box
                = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
            g_object_unref(component);
            if (!box)
                return std::nullopt;
            const std::pair<int, int> at(box->x + box->width / 2, box->y + box->height / 2);
            g_free(box);
            return at;
        });
        if (!middle)
            return false;
        keyboard.drag(middle->first, middle->second, middle->first, middle->second);
        return true;
    }

    // The showing node of the running application whose name starts with `text`, 30 s at most.
    bool shows(const DictationDesktop::ParloProcess &parlo, const QString &text)
    {
        AccessibleApp app(parlo.processId());
        return waitUntil([&] { return Node(app.find(ATSPI_ROLE_INVALID, text, true)) != nullptr; },
                         std::chrono::seconds(30));
    }

    TesselSettings settings;
    DictationDesktop::Keyboard keyboard;
};

TEST_F(LongHistoryEndToEnd, TheFirstWindowAndHistoryComeAndNothingOfTheFileIsHeld)
{
    const QString removed = QStringLiteral("Your history held more than the 200 dictations");

    // The same start with an empty history: its peak is the measure.
    qint64 emptyPeak = 0;
    {
        DictationDesktop::ParloProcess parlo(settings);
        ASSERT_TRUE(startAndOpenHistory(parlo)) << qPrintable(parlo.output());
        ASSERT_TRUE(shows(parlo, QStringLiteral("No dictations yet")))
            << qPrintable(parlo.output());
        emptyPeak = statusKB(parlo.processId(), "VmHWM:");
    }
    ASSERT_GT(emptyPeak, 0);

    DictationDesktop::ParloProcess parlo(settings);
    const QString file = QDir(parlo.dataFolder()).filePath(QStringLiteral("history.jsonl"));
    const qint64 written
        = LongHistory::write(file, qint64(200) << 20, QDateTime::currentDateTimeUtc().addSecs(-60));
    ASSERT_GT(written, HistoryStore::limit);
    ASSERT_GE(QFileInfo(file).size(), qint64(200) << 20);

    ASSERT_TRUE(startAndOpenHistory(parlo)) << "no first window\n" << qPrintable(parlo.output());
    EXPECT_TRUE(shows(parlo, LongHistory::transcript(written - 1)))
        << "History does not show the newest record\n"
        << qPrintable(parlo.output());
    EXPECT_TRUE(shows(parlo, removed)) << qPrintable(parlo.output());
    // The retention's cut, on its worker: the file holds what Parlo keeps.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(file).size() < (qint64(1) << 20); },
                          std::chrono::seconds(30)))
        << QFileInfo(file).size();
    const DictationRecords kept = HistoryStore(parlo.dataFolder()).load();
    ASSERT_EQ(kept.size(), HistoryStore::limit);
    EXPECT_EQ(kept.front().transcript, LongHistory::transcript(written - 1));

    const qint64 peak = statusKB(parlo.processId(), "VmHWM:");
    EXPECT_LT(peak, emptyPeak + 64 * 1024)
        << "peak " << peak / 1024 << " MB against " << emptyPeak / 1024 << " MB";
}

} // namespace
