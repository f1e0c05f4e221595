/*
 * Declares the delimiter styles, their names as text and the function for their labels.
 */
#pragma once

#include "Support/Enum.h"

enum class DelimiterStyle { dollar, latexBrackets, raw, readable };

template<> struct EnumTable<DelimiterStyle>
{
    // A new style needs an entry here and a case in displayName.
    static constexpr std::array cases {
        EnumCase {DelimiterStyle::dollar, "dollar"},
        EnumCase {DelimiterStyle::latexBrackets, "latexBrackets"},
        EnumCase {DelimiterStyle::raw, "raw"},
        EnumCase {DelimiterStyle::readable, "readable"},
    };
};

// The label of the style picker.
QString displayName(DelimiterStyle style);
