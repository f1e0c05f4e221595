#pragma once

#include "DictationRecord.h"
#include "Store/UsageStats.h"

#include <QLocale>
#include <QString>

// The pure rules of the history page: the search filter and the week's figures.
namespace HistoryFilter {

// Records whose transcript or stored output holds the query trimmed of spaces and tabs,
// regardless of letter case, in their order; all of them for a blank query.
DictationRecords shown(const DictationRecords &records, const QString &query);

// This week's figures over every loaded record.
UsageStats weekStats(const DictationRecords &records, const QDateTime &now,
                     const UsageStats::Calendar &calendar = UsageStats::Calendar::current());

struct Figure
{
    QString value;
    QString label;

    bool operator==(const Figure &) const = default;
};

// The figures the header shows, left to right.
QList<Figure> figures(const UsageStats &stats, const QLocale &locale = QLocale());

} // namespace HistoryFilter
