#pragma once

#include "DictationRecord.h"
#include "Support/Enum.h"

#include <QDateTime>
#include <optional>

// How much dictation history is kept; the order is the order of the settings picker.
enum class HistoryRetention { last200, month, week, day, off };

template<> struct EnumTable<HistoryRetention>
{
    static constexpr std::array cases {
        EnumCase {HistoryRetention::last200, "last200"},
        EnumCase {HistoryRetention::month, "month"},
        EnumCase {HistoryRetention::week, "week"},
        EnumCase {HistoryRetention::day, "day"},
        EnumCase {HistoryRetention::off, "off"},
    };
};

// The label of the retention picker.
QString displayName(HistoryRetention retention);

// The pruning rule: of `records` (oldest first), those this retention keeps at `now`, then at most
// the newest `limit` of them. Time windows are fixed spans of seconds; a record dated exactly at
// the cutoff stays.
DictationRecords kept(HistoryRetention retention, const DictationRecords &records,
                      const QDateTime &now, std::optional<qsizetype> limit = std::nullopt);
