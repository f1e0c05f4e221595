#pragma once

#include "Support/Enum.h"

// `auto` is spelled autoDetect: the raw text stays "auto".
enum class DictationMode { dictate, equation, autoDetect };

template<> struct EnumTable<DictationMode>
{
    static constexpr std::array cases {
        EnumCase {DictationMode::dictate, "dictate"},
        EnumCase {DictationMode::equation, "equation"},
        EnumCase {DictationMode::autoDetect, "auto"},
    };
};
