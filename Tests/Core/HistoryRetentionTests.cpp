/*
 * Checks which history records survive each retention choice, and the texts under which the
 * choices are stored and shown. Records are built with an age in seconds before the present that
 * the tests pass in, and the results are mostly compared by transcript. An optional last argument
 * caps the number kept, on top of the choice itself.
 */
#include "HistoryRetention.h"
#include "Support/HistoryRecords.h"
#include "Support/RecordTranscripts.h"

#include <gtest/gtest.h>

TEST(HistoryRetention, WindowsKeepRecordsDatedExactlyAtTheCutoff)
{
    struct Case
    {
        HistoryRetention retention;
        qint64 window;
    };
    for (const Case c :
         {Case {HistoryRetention::day, 86'400}, Case {HistoryRetention::week, 604'800},
          Case {HistoryRetention::month, 2'592'000}}) {
        // For one day the ages are 86,401, 86,400 and 0 seconds: one second past the window is
        // dropped, exactly at its edge is kept.
        const DictationRecords records {historyRecord(QStringLiteral("older"), c.window + 1),
                                        historyRecord(QStringLiteral("bound"), c.window),
                                        historyRecord(QStringLiteral("new"), 0)};
        EXPECT_EQ(transcripts(kept(c.retention, records, historyNow)),
                  (QStringList {QStringLiteral("bound"), QStringLiteral("new")}))
            << rawValue(c.retention).toStdString();
    }
}

TEST(HistoryRetention, Last200KeepsEverythingOffKeepsNothingAndTheLimitKeepsTheNewest)
{
    DictationRecords records;
    // Ages fall from 100,000,000 seconds, so "0" is the oldest and "4" the newest, and all lie
    // over three years back, outside every window.
    for (int i = 0; i < 5; ++i)
        records.append(historyRecord(QString::number(i), 100'000'000 - i));
    EXPECT_EQ(kept(HistoryRetention::last200, records, historyNow), records);
    EXPECT_TRUE(kept(HistoryRetention::off, records, historyNow, 3).isEmpty());
    // The cap of 2 takes the end of the list, the newest two, and keeps them in their order.
    EXPECT_EQ(transcripts(kept(HistoryRetention::last200, records, historyNow, 2)),
              (QStringList {QStringLiteral("3"), QStringLiteral("4")}));
    EXPECT_TRUE(kept(HistoryRetention::last200, records, historyNow, 0).isEmpty());
    // The age rule still applies under a cap: all five are older than a day, so nothing is left to
    // keep.
    EXPECT_TRUE(kept(HistoryRetention::day, records, historyNow, 2).isEmpty());
}

TEST(HistoryRetention, RawTextsLabelsAndOrder)
{
    const std::vector<std::pair<HistoryRetention, QString>> expected {
        {HistoryRetention::last200, QStringLiteral("The last 200")},
        {HistoryRetention::month, QStringLiteral("30 days")},
        {HistoryRetention::week, QStringLiteral("7 days")},
        {HistoryRetention::day, QStringLiteral("1 day")},
        {HistoryRetention::off, QStringLiteral("Don't keep history")},
    };
    const auto cases = allCases<HistoryRetention>();
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i], expected[i].first);
        EXPECT_EQ(displayName(cases[i]), expected[i].second);
        EXPECT_EQ(fromRaw<HistoryRetention>(rawValue(cases[i])), cases[i]);
    }
    EXPECT_FALSE(fromRaw<HistoryRetention>(QStringLiteral("Week")));
    EXPECT_THROW(Json("forever").get<HistoryRetention>(), DecodingError);
}
