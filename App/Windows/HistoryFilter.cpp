/*
 * Narrows history records to those matching a search, and turns a week of usage into labelled
 * figures. Nothing is kept between calls: weekStats produces the UsageStats that figures formats,
 * while shown works on the records alone.
 */
#include "Windows/HistoryFilter.h"

#include "Support/Text.h"

namespace HistoryFilter {

DictationRecords shown(const DictationRecords &records, const QString &query)
{
    const QString needle = Text::trimmed(query, Text::TrimSet::horizontalWhitespace);
    if (needle.isEmpty())
        return records;
    DictationRecords result;
    for (const DictationRecord &record : records) {
        if (record.transcript.contains(needle, Qt::CaseInsensitive)
            || record.output.contains(needle, Qt::CaseInsensitive))
            result.append(record);
    }
    return result;
}

UsageStats weekStats(const DictationRecords &records, const QDateTime &now,
                     const UsageStats::Calendar &calendar)
{
    return UsageStats::since(UsageStats::startOfWeek(now, calendar), records);
}

QList<Figure> figures(const UsageStats &stats, const QLocale &locale)
{
    QList<Figure> result;
    // The two counts are listed even at zero, and anything but 1 takes the plural: 0 gives "words
    // this week".
    result.append(
        {locale.toString(stats.words),
         stats.words == 1 ? QStringLiteral("word this week") : QStringLiteral("words this week")});
    result.append({locale.toString(stats.equations),
                   stats.equations == 1 ? QStringLiteral("equation this week")
                                        : QStringLiteral("equations this week")});
    // Without a rate there is no entry, so the list holds two to four figures.
    if (const auto perMinute = stats.wordsPerMinute())
        result.append({QString::number(*perMinute), QStringLiteral("words a minute")});
    // Savings below one whole minute are left out rather than shown as 0.
    if (const qint64 saved = stats.minutesSaved(); saved >= 1)
        result.append(
            {QString::number(saved),
             saved == 1 ? QStringLiteral("minute saved") : QStringLiteral("minutes saved")});
    return result;
}

} // namespace HistoryFilter
