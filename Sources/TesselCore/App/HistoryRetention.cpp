/*
 * Turns a retention choice into its label through a switch without a default, so compilers can
 * warn about a case left out.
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
    // Reached only by a value outside the enumerators.
    return {};
}
