/*
 * Sums words, math spans and speech seconds over the records from a given start on, and derives
 * speed and time saved from those sums. Week starts are calendar days in the calendar's time zone,
 * so weeks with a clock change still begin correctly.
 */
#include "UsageStats.h"

#include "Support/Text.h"

#include <QLocale>
#include <cmath>

namespace {

qint64 wordCount(const QString &text)
{
    qint64 count = 0;
    bool inWord = false;
    for (const QString &character : Text::graphemes(text)) {
        const bool space = Text::isWhitespace(character);
        // A word counts at its first non-space grapheme, so repeated or leading spaces add
        // nothing.
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

} // namespace

UsageStats::Calendar UsageStats::Calendar::current()
{
    return {QTimeZone::systemTimeZone(), QLocale().firstDayOfWeek()};
}

std::optional<QDateTime> UsageStats::Calendar::startOfWeekContaining(const QDateTime &date) const
{
    if (!date.isValid() || !timeZone.isValid())
        return std::nullopt;
    const QDate day = date.toTimeZone(timeZone).date();
    // Adding 7 keeps the remainder from going negative: Wednesday (3) in a week starting Sunday
    // (7) gives (3 - 7 + 7) % 7 = 3 days back.
    const int back = (day.dayOfWeek() - firstWeekday + 7) % 7;
    const QDateTime start = day.addDays(-back).startOfDay(timeZone);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

std::optional<qint64> UsageStats::wordsPerMinute() const
{
    // Written as a negation so that NaN gives nothing too.
    if (!(speakingSeconds >= 30))
        return std::nullopt;
    return std::llround(double(words) / (speakingSeconds / 60));
}

qint64 UsageStats::minutesSaved() const
{
    // For example, 300 words in 120 seconds give 7.5 - 2 = 5.5, rounded to 6.
    const double saved = std::round(double(words) / 40 - speakingSeconds / 60);
    return saved > 0 ? qint64(saved) : 0;
}

UsageStats UsageStats::since(const QDateTime &start, const DictationRecords &records)
{
    UsageStats stats;
    for (const DictationRecord &record : records) {
        if (record.date < start)
            continue;
        stats.words += wordCount(record.transcript);
        stats.equations += record.spans.size();
        stats.speakingSeconds += record.audioSeconds.value_or(0);
    }
    return stats;
}

QDateTime UsageStats::startOfWeek(const QDateTime &date, const Calendar &calendar)
{
    Calendar mondayFirst = calendar;
    mondayFirst.firstWeekday = Qt::Monday;
    return mondayFirst.startOfWeekContaining(date).value_or(date);
}
