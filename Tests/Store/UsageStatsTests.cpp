/*
 * Pins the figures drawn from dictation records: the sums `since` makes, the rate and saved
 * minutes worked out from them, and the week start that can serve as a lower bound in time.
 * Records are built by `spoken` at ages counted back from `historyNow`, so no result depends on
 * the real clock. The figure and week tests run tables of cases and print the inputs when one
 * fails.
 */
#include "Store/UsageStats.h"
#include "Support/HistoryRecords.h"

#include <gtest/gtest.h>

namespace {

// The output gets three words of its own, so a word count taken from it instead of the transcript
// would change the totals.
DictationRecord spoken(const QString &transcript, qint64 secondsAgo, QStringList spans = {},
                       std::optional<double> audio = std::nullopt)
{
    DictationRecord r = historyRecord(transcript, secondsAgo);
    r.output = QStringLiteral("ignored words here");
    r.spans = std::move(spans);
    r.audioSeconds = audio;
    return r;
}

} // namespace

TEST(UsageStats, SumsRecordsFromTheStartOn)
{
    const QDateTime start = historyNow.addSecs(-100);
    EXPECT_EQ(UsageStats::since(start, {}), UsageStats {});
    // The start is inclusive: the record 101 s old drops out, the one exactly 100 s old counts.
    // Words are 2 + 0 + 3 = 5, since no-break space, line separator and em space only separate,
    // and the combining accent does not split its word. Spans give 2 + 0 + 1 = 3, and audio 4 +
    // 1.5 = 5.5, the missing length adding nothing.
    const DictationRecords records {
        spoken(QStringLiteral("too old to count"), 101, {QStringLiteral("x")}, 10),
        spoken(QStringLiteral("  two  words\n"), 100, {QStringLiteral("a"), QStringLiteral("b")},
               4),
        spoken(QStringLiteral("\t\u00a0 \u2028"), 50, {}, 1.5),
        spoken(QStringLiteral("caf\u0065\u0301 x\u2003y"), 10, {QStringLiteral("c")}),
    };
    const UsageStats stats = UsageStats::since(start, records);
    EXPECT_EQ(stats.words, 5);
    EXPECT_EQ(stats.equations, 3);
    EXPECT_DOUBLE_EQ(stats.speakingSeconds, 5.5);
    EXPECT_EQ(UsageStats::since(historyNow.addSecs(1), records), UsageStats {});
}

TEST(UsageStats, FiguresRoundHalvesAwayFromZeroAndNeverGoNegative)
{
    struct Case
    {
        qint64 words;
        double seconds;
        std::optional<qint64> perMinute;
        qint64 saved;
    };
    // A rate appears from 30 s of speech on: 29.9 s and NaN give none. One word in 40 s is 1.5 a
    // minute, rounded to 2. The saved minutes agree with words / 40 less the minutes spoken: 60
    // words in 60 s leave 1.5 - 1 = 0.5, rounded to 1, while 10 words in 600 s would be negative
    // and give 0.
    const Case cases[] = {
        {0, 0, std::nullopt, 0}, {50, 29.9, std::nullopt, 1},
        {50, 30, 100, 1},        {45, 60, 45, 0},
        {400, 120, 200, 8},      {10, 600, 1, 0},
        {50, 60, 50, 0},         {60, 60, 60, 1},
        {1, 40, 2, 0},           {7, std::nan(""), std::nullopt, 0},
    };
    for (const Case &c : cases) {
        const UsageStats stats {c.words, 0, c.seconds};
        EXPECT_EQ(stats.wordsPerMinute(), c.perMinute) << c.words << " in " << c.seconds;
        EXPECT_EQ(stats.minutesSaved(), c.saved) << c.words << " in " << c.seconds;
    }
}

TEST(UsageStats, WeeksStartOnMondayMidnightInTheCalendarsZone)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const UsageStats::Calendar sundayFirst {berlin, Qt::Sunday};
    const UsageStats::Calendar mondayFirst {berlin, Qt::Monday};
    const auto at = [&](int y, int m, int d, int h, int min = 0) {
        return QDateTime(QDate(y, m, d), QTime(h, min), berlin);
    };
    struct Case
    {
        QDateTime date;
        QDateTime start;
    };
    // Berlin skips an hour on 29 March 2026, so going back 167 elapsed hours from 23:00 that day
    // would land on 22 March at 23:00. The start has to come from calendar days.
    const Case cases[] = {
        // Sunday afternoon: the Monday six days earlier.
        {at(2026, 6, 14, 15), at(2026, 6, 8, 0)},
        // Monday 00:00 is its own week's start.
        {at(2026, 6, 8, 0), at(2026, 6, 8, 0)},
        // Late Sunday in UTC is already Monday in Berlin.
        {QDateTime(QDate(2026, 6, 14), QTime(22, 30), Qt::UTC), at(2026, 6, 15, 0)},
        // Across the change to summer time and across a year's end.
        {at(2026, 3, 31, 9), at(2026, 3, 30, 0)},
        {at(2026, 3, 29, 23), at(2026, 3, 23, 0)},
        {at(2027, 1, 2, 12), at(2026, 12, 28, 0)},
    };
    // Both calendars must give the same start, which shows that their first weekday has no say in
    // it.
    for (const Case &c : cases) {
        EXPECT_EQ(UsageStats::startOfWeek(c.date, sundayFirst), c.start)
            << c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(UsageStats::startOfWeek(c.date, mondayFirst), c.start);
    }
    // The calendar's own first weekday still governs its own weeks.
    EXPECT_EQ(sundayFirst.startOfWeekContaining(at(2026, 6, 14, 15)), at(2026, 6, 14, 0));
    EXPECT_EQ(UsageStats::startOfWeek(QDateTime(), sundayFirst), QDateTime());
}
