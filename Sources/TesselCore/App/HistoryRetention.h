#pragma once

#include "Support/Enum.h"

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
