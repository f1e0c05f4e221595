/*
 * Checks the helpers behind the history list: which records a query keeps, the week's figures, and
 * the time, destination and timing texts of a row. The search and week tests load the fixture's
 * stored records, while the others build their input in place. Locale, current time and time zone
 * are passed in where they matter, so the expected strings do not follow the machine's settings.
 */
#include "Windows/HistoryFilter.h"
#include "Windows/HistoryRow.h"

#include "HistoryFixture.h"
#include "Support/RecordTranscripts.h"

#include <gtest/gtest.h>

TEST(HistorySearch, MatchesTranscriptOrStoredOutputIgnoringCaseAndSurroundingSpaces)
{
    HistoryFixture f;
    const DictationRecords records = f.history.load();
    struct Case
    {
        QString query;
        QStringList expected;
    };
    // A query of blanks trims to nothing and keeps every record in loaded order, just as an empty
    // query does.
    const QList<Case> cases {
        {QStringLiteral("   \t "), transcripts(records)},
        {QString(), transcripts(records)},
        {QStringLiteral("  report "), {f.prose.transcript}},
        {QStringLiteral("ANNA"), {f.prose.transcript}}, // only in the output's capitalised form
        {QStringLiteral("FRAC"), {f.equation.transcript}}, // LaTeX source is searched
        {QStringLiteral("½"), {}}, // only in the readable form
        {QStringLiteral("report\n"), {}}, // line breaks are not trimmed
        {QStringLiteral("nothing like this"), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(transcripts(HistoryFilter::shown(records, c.query)), c.expected)
            << c.query.toStdString();
}

TEST(HistoryFigures, WordsAndLabelsFollowTheCounts)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    using F = HistoryFilter::Figure;

    // The fields are words, equations and seconds of speech. With no speech there is neither a
    // rate nor a saving to show, and a count of 1 takes the singular label.
    UsageStats one {1, 1, 0};
    EXPECT_EQ(HistoryFilter::figures(one, english),
              (QList<F> {{"1", "word this week"}, {"1", "equation this week"}}));

    // 1234 words in 29 s: no words a minute; 31 minutes saved.
    UsageStats many {1234, 0, 29};
    // The expected saving fits typing at 40 words a minute: 1234 / 40 is 30.85 minutes, less 29 s
    // of speech leaves about 30.4, shown as 30.
    EXPECT_EQ(HistoryFilter::figures(many, english),
              (QList<F> {{"1,234", "words this week"},
                         {"0", "equations this week"},
                         {"30", "minutes saved"}}));

    // 40 words in 60 s: 40 a minute, 0 minutes saved (hidden).
    UsageStats even {40, 2, 60};
    EXPECT_EQ(HistoryFilter::figures(even, english),
              (QList<F> {{"40", "words this week"},
                         {"2", "equations this week"},
                         {"40", "words a minute"}}));

    // 41 words in 0.5 minutes of speech … exactly one minute saved.
    UsageStats saved {80, 0, 60};
    // 80 words typed at 40 a minute take two minutes, less the one spoken leaves 1. The saving is
    // the last figure in the list.
    EXPECT_EQ(HistoryFilter::figures(saved, english).last(), (F {"1", "minute saved"}));
}

TEST(HistoryFigures, CountOnlyThisWeeksRecordsFromMondayOn)
{
    HistoryFixture f;
    const UsageStats::Calendar sundayFirst {QTimeZone::utc(), Qt::Sunday};
    const UsageStats stats = HistoryFilter::weekStats(f.history.load(), f.now, sundayFirst);
    // equation (5 words, 1 span), prose (6), empty (1); the old record is from last week.
    EXPECT_EQ(stats, (UsageStats {12, 1, 6}));
}

TEST(HistoryRowTexts, WhenSaysTodayYesterdayOrTheDate)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Noon on June 10, so 13 hours earlier is 11 PM on June 9: less than a day ago, yet yesterday
    // by the calendar.
    const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);
    const QTimeZone utc = QTimeZone::utc();
    EXPECT_EQ(HistoryRow::when(now.addSecs(-3 * 3600), now, english, utc), "Today, 9:00 AM");
    EXPECT_EQ(HistoryRow::when(now.addSecs(-13 * 3600), now, english, utc), "Yesterday, 11:00 PM");
    EXPECT_EQ(HistoryRow::when(now.addDays(-2), now, english, utc), "Jun 8, 2026, 12:00 PM");
    // Midnight in the user's zone decides the day, not UTC.
    const QTimeZone tokyo("Asia/Tokyo");
    // 08:00 UTC is 17:00 in Tokyo, where now is 21:00 on the same day.
    EXPECT_EQ(HistoryRow::when(now.addSecs(-4 * 3600), now, english, tokyo), "Today, 5:00 PM");
    // The C locale, as a bare session has it: hours and minutes, as the desktop's clock.
    EXPECT_EQ(HistoryRow::when(now.addSecs(-3 * 3600 - 23), now, QLocale::c(), utc),
              "Today, 08:59");
    // The locale sets the clock format only; the word for the day stays English.
    EXPECT_EQ(HistoryRow::when(now.addSecs(-3 * 3600), now, QLocale(QLocale::German), utc),
              "Today, 09:00");
}

TEST(HistoryRowTexts, WhereSaysWhereTheTextWent)
{
    DictationRecord r = HistoryFixture::record(DictationMode::dictate, "a", "a", 0);
    r.destination = QStringLiteral("Default");
    // The destination "Default" names no place worth showing, so the text is empty.
    EXPECT_EQ(HistoryRow::where(r), QString());
    r.note = QStringLiteral("Nothing here takes text, so it's on the clipboard. Click where it "
                            "goes and press Ctrl+V.");
    // With the clipboard note set, the same "Default" record does get a text.
    EXPECT_EQ(HistoryRow::where(r), QStringLiteral("Clipboard"));
    r.note.reset();
    r.destination = QStringLiteral("Google Docs");
    EXPECT_EQ(HistoryRow::where(r), QStringLiteral("Google Docs"));
}

TEST(HistoryRowTexts, TimingNamesEveryStage)
{
    DictationRecord r = HistoryFixture::record(DictationMode::dictate, "a", "a", 0);
    r.transcribeSeconds = 0.44;
    r.formatSeconds = 1.25;
    // 1.25 is held exactly in binary, so this is a true tie and the test expects it to go down to
    // 1.2.
    EXPECT_EQ(HistoryRow::timing(r), "speech 0.4 s, formatting 1.2 s");
    r.afterReleaseSeconds = 2.06;
    // Once the time after release is known it leads, and an insertion time that was not set shows
    // as 0.0.
    EXPECT_EQ(HistoryRow::timing(r),
              "2.1 s after release (speech 0.4, formatting 1.2, inserting 0.0)");
    r.insertSeconds = 0.3;
    // The total stays at 2.1 because it is its own measurement, not the sum of the stages.
    EXPECT_EQ(HistoryRow::timing(r),
              "2.1 s after release (speech 0.4, formatting 1.2, inserting 0.3)");
}
