/*
 * Labels the retention choices and prunes history, first by age and then by count.
 */
#include "HistoryRetention.h"

QString displayName(HistoryRetention retention)
{
    switch (retention) {
    case HistoryRetention::last200:
        return QStringLiteral("The last 200");
    case HistoryRetention::month:
        return QStringLiteral("30 days");
    case HistoryRetention::week:
        return QStringLiteral("7 days");
    case HistoryRetention::day:
        return QStringLiteral("1 day");
    case HistoryRetention::off:
        return QStringLiteral("Don't keep history");
    }
    return {};
}

namespace {

// Nothing is returned for choices without a time window. `last200` thus drops nothing by age, and
// in `kept` only `limit` caps its count.
std::optional<qint64> windowSeconds(HistoryRetention retention)
{
    switch (retention) {
    case HistoryRetention::month:
        return 30 * 86'400;
    case HistoryRetention::week:
        return 7 * 86'400;
    case HistoryRetention::day:
        return 86'400;
    case HistoryRetention::last200:
    case HistoryRetention::off:
        break;
    }
    return std::nullopt;
}

} // namespace

DictationRecords kept(HistoryRetention retention, const DictationRecords &records,
                      const QDateTime &now, std::optional<qsizetype> limit)
{
    // Must come first: `off` has no window either and would otherwise keep every record.
    if (retention == HistoryRetention::off)
        return {};
    DictationRecords result;
    if (const auto window = windowSeconds(retention)) {
        const QDateTime cutoff = now.addSecs(-*window);
        for (const DictationRecord &record : records) {
            if (record.date >= cutoff)
                result.append(record);
        }
    } else {
        result = records;
    }
    // Records run oldest first, so the surplus is cut from the front: with 5 records and a limit
    // of 2, the first 3 go. A negative limit counts as 0 and empties the list.
    if (limit && result.size() > *limit)
        result.remove(0, result.size() - std::max<qsizetype>(0, *limit));
    return result;
}
